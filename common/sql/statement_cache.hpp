#pragma once
// The prepared statements a connection keeps, by statement text, least recently used out first.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wexo::sql {

template <typename V>
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }

  // The entry for `key`, marked as just used; null when there is none.
  V* find(std::string_view key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    found->second.last_used = ++clock_;
    return &found->second.value;
  }

  // Adds an entry. When the cache is full, the least recently used entry makes room and is
  // returned for the caller to release.
  std::optional<V> insert(std::string key, V value) {
    std::optional<V> evicted;
    if (entries_.size() >= capacity_ && !entries_.empty()) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.last_used < oldest->second.last_used) oldest = it;
      }
      evicted = std::move(oldest->second.value);
      entries_.erase(oldest);
    }
    entries_.emplace(std::move(key), Entry{std::move(value), ++clock_});
    return evicted;
  }

  // Removes the entry for `key` and returns it.
  std::optional<V> erase(std::string_view key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    std::optional<V> value = std::move(found->second.value);
    entries_.erase(found);
    return value;
  }

  template <typename F>
  void for_each(F f) {
    for (auto& [key, entry] : entries_) f(entry.value);
  }

 private:
  // A statement's text can run to kilobytes and is looked up on every run, so a long one is hashed
  // by its length and three samples of it (head, middle, tail); texts alike in those are told apart
  // by comparing them whole.
  struct Hash {
    using is_transparent = void;
    static constexpr std::size_t kSample = 64;
    std::size_t operator()(std::string_view text) const {
      const std::hash<std::string_view> hash;
      if (text.size() <= 3 * kSample) return hash(text);
      std::size_t h = text.size();
      for (std::size_t at : {std::size_t{0}, (text.size() - kSample) / 2, text.size() - kSample}) {
        h = (h ^ hash(text.substr(at, kSample))) * 0x9e3779b97f4a7c15ULL;
      }
      return h;
    }
  };
  struct Entry {
    V value;
    std::uint64_t last_used;
  };
  std::size_t capacity_;
  std::uint64_t clock_ = 0;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

}  // namespace wexo::sql
