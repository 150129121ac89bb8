#pragma once
// The base of the runtime's small tagged unions (InvocationData, InvocationObserverEvent, trace and activity
// events): a std::variant of named record types, built from any one of them, asked with is<V>() and
// get_if<V>(), and matched with std::visit over variant(). The derived type gives each alternative
// its short name:
//
//   struct InvocationJson { Json value; };   struct InvocationBinary { Bytes bytes; };
//   class InvocationData : public detail::TaggedUnion<InvocationJson, InvocationBinary> {
//    public:
//     using TaggedUnion::TaggedUnion;
//     using Json = InvocationJson;
//     using Binary = InvocationBinary;
//   };
//   InvocationData data = InvocationData::Json{value};
//   if (const auto* bytes = data.get_if<InvocationData::Binary>()) ...

#include <type_traits>
#include <utility>
#include <variant>

namespace wexo::runtime::detail {

template <class... A>
class TaggedUnion {
 public:
  using Variant = std::variant<A...>;

  TaggedUnion() = default;
  template <class V>
  requires(std::is_same_v<std::remove_cvref_t<V>, A> || ...) TaggedUnion(V&& alternative)
      : variant_(std::forward<V>(alternative)) {}

  const Variant& variant() const& { return variant_; }
  Variant& variant() & { return variant_; }
  Variant&& variant() && { return std::move(variant_); }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(variant_);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&variant_);
  }
  template <class V>
  V* get_if() {
    return std::get_if<V>(&variant_);
  }

  bool operator==(const TaggedUnion&) const = default;

 private:
  Variant variant_;
};

}  // namespace wexo::runtime::detail
