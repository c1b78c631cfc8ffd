// A block's state as one list of its fields. A block that holds state lists
// them once, in order, in a member template
//
//   template <class V> void fields(V& v) {
//     v("IR", ir_, bitsIn(kMatchFlags, "IR bits other than the match flags"));
//     v("MR", mr_);
//     v.event("match", clock_, event_, [this] { onEvent(); });
//   }
//
// that a FieldWriter visits to save it and a FieldReader to load it, so that
// saving and loading cannot disagree on a field's place or size. The reader
// refuses a value its Check does not allow as it reads it; what depends on
// more than one field the block checks once all are read. A StateWriter that
// records a layout is told each field's name and kind: the layout that the
// state's format version stands for.
#pragma once
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/State.h"

namespace dorbo::sim {

namespace fields {

template <class T>
struct IsArray : std::false_type {};
template <class T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

// A run of as many values as the block has (its RAM, a bank's registers):
// saved without a length, loaded into the same number.
template <class T>
struct IsRun : std::false_type {};
template <class T>
struct IsRun<std::vector<T>> : std::true_type {};
template <class T>
struct IsRun<std::span<T>> : std::true_type {};

// Arrays and runs of bytes are copied as one block.
template <class T>
concept Bytes = (IsArray<T>::value || IsRun<T>::value) && std::same_as<typename T::value_type, uint8_t>;

// Byte strings are saved as a 32-bit length and their bytes.
template <class T>
concept ByteString = std::same_as<T, std::deque<uint8_t>> || std::same_as<T, std::string>;

// The bytes of each value of a field that a check applies to: of an integer,
// of an array's or a run's integers, of a byte string's length.
template <class T>
constexpr unsigned unitOf() {
  if constexpr (std::is_enum_v<T>) {
    return sizeof(T);
  } else if constexpr (IsArray<T>::value || IsRun<T>::value) {
    return unitOf<std::remove_cv_t<typename T::value_type>>();
  } else if constexpr (ByteString<T>) {
    return sizeof(uint32_t);
  } else if constexpr (std::integral<T>) {
    return sizeof(T);
  } else {
    return 0;  // no value a check applies to
  }
}

// The kind of a field as the layout names it: "u32", "flag", "u8[2][2560]", ...
template <class T>
std::string kindOf(const T& v) {
  if constexpr (std::same_as<T, bool>) {
    return "flag";
  } else if constexpr (std::integral<T> || std::is_enum_v<T>) {
    return "u" + std::to_string(8 * sizeof(T));
  } else if constexpr (IsArray<T>::value || IsRun<T>::value) {
    std::string inner = kindOf(std::remove_cv_t<typename T::value_type>{});
    const size_t dims = std::min(inner.find('['), inner.size());
    return inner.insert(dims, "[" + std::to_string(v.size()) + "]");
  } else if constexpr (ByteString<T>) {
    return "bytes";
  } else {
    static_assert(std::same_as<T, std::optional<uint8_t>>, "a field of a kind states do not hold");
    return "optional u8";
  }
}

}  // namespace fields

class FieldWriter {
 public:
  explicit FieldWriter(StateWriter& w) : w_(w) {}

  template <class T>
  void operator()(std::string_view name, const T& v, const Check& check = {}) {
    const size_t at = w_.size();
    put(v);
    if (w_.recording()) w_.noteField(name, fields::kindOf(v), w_.size() - at, check, fields::unitOf<T>());
  }
  template <class Callback>
  void event(std::string_view name, const Clock& clock, const std::optional<Clock::EventId>& id, Callback&&) {
    const size_t at = w_.size();
    clock.saveEvent(w_, id);
    if (w_.recording()) w_.noteField(name, "event", w_.size() - at);
  }

 private:
  template <class T>
  void put(const T& v) {
    if constexpr (std::same_as<T, bool>) {
      w_.boolean(v);
    } else if constexpr (std::integral<T> || std::is_enum_v<T>) {
      w_.uint(static_cast<uint64_t>(v), sizeof v);
    } else if constexpr (fields::Bytes<T>) {
      w_.bytes(std::span<const uint8_t>(v.data(), v.size()));
    } else if constexpr (fields::IsArray<T>::value || fields::IsRun<T>::value) {
      for (const auto& e : v) put(e);
    } else if constexpr (fields::ByteString<T>) {
      w_.u32(static_cast<uint32_t>(v.size()));
      for (auto c : v) w_.u8(static_cast<uint8_t>(c));
    } else {
      w_.boolean(v.has_value());
      w_.u8(v.value_or(0));
    }
  }
  StateWriter& w_;
};

class FieldReader {
 public:
  explicit FieldReader(StateReader& r) : r_(r) {}

  template <class T>
  void operator()(std::string_view, T& v, const Check& check = {}) {
    get(v, check);
  }
  template <class T>
  void operator()(std::string_view, std::span<T> v, const Check& check = {}) {  // a run in place
    get(v, check);
  }
  template <class Callback>
  void event(std::string_view, Clock& clock, std::optional<Clock::EventId>& id, Callback&& cb) {
    id = clock.loadEvent(r_, std::forward<Callback>(cb));
  }

 private:
  template <class T>
  void get(T& v, const Check& check) {
    if constexpr (std::same_as<T, bool>) {
      v = r_.boolean();
    } else if constexpr (std::integral<T> || std::is_enum_v<T>) {
      const uint64_t value = r_.uint(sizeof v);
      refuseUnless(check, value);
      v = static_cast<T>(value);
    } else if constexpr (fields::Bytes<T>) {
      r_.bytes(std::span<uint8_t>(v.data(), v.size()));
      if (check.rule != Check::Rule::Any) {
        for (uint8_t b : v) refuseUnless(check, b);
      }
    } else if constexpr (fields::IsArray<T>::value || fields::IsRun<T>::value) {
      for (auto& e : v) get(e, check);
    } else if constexpr (fields::ByteString<T>) {
      const auto bytes = r_.blob();
      refuseUnless(check, bytes.size());
      v.assign(bytes.begin(), bytes.end());
    } else {
      const bool has = r_.boolean();
      const uint8_t value = r_.u8();
      v.reset();
      if (has) v = value;
    }
  }
  void refuseUnless(const Check& check, uint64_t value) const {
    if (!check.holds(value)) r_.require(false, check.what);
  }
  StateReader& r_;
};

// A block's save and load over its fields(). Saving only reads the fields.
template <class Block>
void saveFields(StateWriter& w, const Block& block) {
  FieldWriter v(w);
  const_cast<Block&>(block).fields(v);
}

template <class Block>
void loadFields(StateReader& r, Block& block) {
  FieldReader v(r);
  block.fields(v);
}

}  // namespace dorbo::sim
