#pragma once
// The encoder the record codec writes through: straight to compact text (members in the order they
// are written, so records come out in declared order), or into a Json / OrderedJson value. Custom
// codecs (JsonCodec<T>::encode) call the write_* functions.

#include "common/json/codec_ops.hpp"
#include "common/json/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::json {

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual void write_null() = 0;
  virtual void write_bool(bool value) = 0;
  virtual void write_unsigned(std::uint64_t value) = 0;
  virtual void write_signed(std::int64_t value) = 0;  // non-negative values are stored unsigned
  virtual void write_float(double value) = 0;         // non-finite values become null
  virtual void write_string(std::string_view value) = 0;
  virtual void write_value(const Json& value) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void write_key(std::string_view key) = 0;
  virtual void end_object() = 0;

  // Used by the codec.
  void write_record(const detail::RecordOps& record, const void* value);
  void write_tagged(const detail::TaggedOps& tagged, const void* value);
  void write_record_members(const detail::RecordOps& record, const void* value);
};

// Compact text, in the order written.
class TextEncoder final : public Encoder {
 public:
  TextEncoder();
  // Appends to `out` (which must outlive the encoder) instead of a string of its own.
  explicit TextEncoder(std::string& out);
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;
  ~TextEncoder() override;
  void write_null() override;
  void write_bool(bool value) override;
  void write_unsigned(std::uint64_t value) override;
  void write_signed(std::int64_t value) override;
  void write_float(double value) override;
  void write_string(std::string_view value) override;
  void write_value(const Json& value) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void write_key(std::string_view key) override;
  void end_object() override;

  std::string take();

 private:
  void separate();
  std::string own_;
  std::string& out_;
  bool comma_ = false;
};

// Builds a Json (objects sorted by key) or an OrderedJson (insertion order).
template <class J>
class BasicValueEncoder final : public Encoder {
 public:
  BasicValueEncoder();
  ~BasicValueEncoder() override;
  void write_null() override;
  void write_bool(bool value) override;
  void write_unsigned(std::uint64_t value) override;
  void write_signed(std::int64_t value) override;
  void write_float(double value) override;
  void write_string(std::string_view value) override;
  void write_value(const Json& value) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void write_key(std::string_view key) override;
  void end_object() override;

  J take();

 private:
  J& place(J value);
  J root_;
  std::vector<J*> open_;
  std::string key_;
};

extern template class BasicValueEncoder<Json>;
extern template class BasicValueEncoder<OrderedJson>;
using ValueEncoder = BasicValueEncoder<Json>;
using OrderedValueEncoder = BasicValueEncoder<OrderedJson>;

}  // namespace wexo::json
