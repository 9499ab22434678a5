#pragma once

// Codecs: how each C++ type reads from and writes to JSON. Records describe
// themselves once, in a FieldTable, and that one table drives both directions.
//
// The value semantics follow the engine's JSON conventions:
// - std::optional<T> is a reference that may be absent: absent writes null,
//   null makes it absent, and reading into a present value reads into it.
// - std::vector<T> is a list and std::map<K, V> a map; wrap them in
//   std::optional to tell an absent list (null) from an empty one ([]).
// - Types with `void/Result<void> AppendText(std::string&) const` and
//   `Result<void> UnmarshalText(std::string_view)` are JSON strings.
// - Records expose `static const json::FieldTable<T>& JSONFields()`.
// - null leaves booleans, numbers, strings, text types and records unchanged.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "json/reader.h"
#include "json/writer.h"

namespace json {

template <typename T, typename = void>
struct Codec;

template <typename T>
concept TextType = requires(const T& c, T& m, std::string& out, std::string_view in) {
  c.AppendText(out);
  { m.UnmarshalText(in) } -> std::same_as<base::Result<void>>;
};

template <typename Rec>
class FieldTable;

template <typename T>
concept RecordType = requires {
  { T::JSONFields() } -> std::same_as<const FieldTable<T>&>;
};

// Omission rules for record members.
enum class Omit : uint8_t {
  kNever,
  kEmpty,  // false, 0, "", absent, or a list or map with no entries; records never
  kZero,   // the type's zero value, or its own IsZero()
};

namespace detail {

template <typename T>
struct MemberPointerTraits;
template <typename C, typename M>
struct MemberPointerTraits<M C::*> {
  using Class = C;
  using Member = M;
};

template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;
template <typename K, typename V>
inline constexpr bool kIsList<std::map<K, V>> = true;

bool EqualFoldKey(std::string_view json_key, std::string_view field_name);

template <typename I>
void ReadInteger(Reader& r, I& v, std::string_view type) {
  Kind k = r.Peek();
  if (k == Kind::kNull) {
    r.ReadNull();
    return;
  }
  if (k != Kind::kNumber) {
    if (r.ok()) r.FailType(k, type);
    return;
  }
  std::string_view lit;
  if (!r.ReadNumber(lit)) return;
  I parsed{};
  auto res = std::from_chars(lit.data(), lit.data() + lit.size(), parsed);
  if (res.ec != std::errc() || res.ptr != lit.data() + lit.size()) {
    r.Fail(NumberMismatch(lit, type));
    return;
  }
  v = parsed;
}

void ReadDouble(Reader& r, double& v);

}  // namespace detail

// One member of a record: its key, omission rule, and the functions that read
// and write it. `offset` locates an embedded record inside the outer one.
template <typename Rec>
struct FieldDesc {
  std::string_view key;
  Omit omit = Omit::kNever;
  size_t offset = 0;
  void (*write)(Writer&, const void*) = nullptr;
  void (*read)(Reader&, void*) = nullptr;
  bool (*omitted)(const void*, Omit) = nullptr;
  bool (*is_zero)(const void*) = nullptr;
};

template <auto MemberPtr>
struct MemberFns {
  using Traits = detail::MemberPointerTraits<decltype(MemberPtr)>;
  using Rec = typename Traits::Class;
  using T = typename Traits::Member;

  static const T& Get(const void* rec) { return static_cast<const Rec*>(rec)->*MemberPtr; }
  static void Write(Writer& w, const void* rec) { Codec<T>::Write(w, Get(rec)); }
  static void Read(Reader& r, void* rec) { Codec<T>::Read(r, static_cast<Rec*>(rec)->*MemberPtr); }
  static bool IsZero(const void* rec) { return Codec<T>::IsZero(Get(rec)); }
  static bool Omitted(const void* rec, Omit omit) {
    switch (omit) {
      case Omit::kNever: return false;
      case Omit::kEmpty: return Codec<T>::IsEmpty(Get(rec));
      case Omit::kZero: return Codec<T>::IsZero(Get(rec));
    }
    return false;
  }
};

// A member of the record that `MemberPtr` points into.
template <auto MemberPtr>
FieldDesc<typename MemberFns<MemberPtr>::Rec> Field(std::string_view key, Omit omit = Omit::kNever) {
  using F = MemberFns<MemberPtr>;
  return {key, omit, 0, &F::Write, &F::Read, &F::Omitted, &F::IsZero};
}

// The members of an embedded record, standing in the embedding record's own
// object at the embedded field's position.
template <auto MemberPtr>
std::vector<FieldDesc<typename MemberFns<MemberPtr>::Rec>> Embed() {
  using Outer = typename MemberFns<MemberPtr>::Rec;
  using Inner = typename MemberFns<MemberPtr>::T;
  const Outer probe{};
  size_t offset =
      static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*MemberPtr)) - reinterpret_cast<const char*>(&probe));
  std::vector<FieldDesc<Outer>> out;
  for (const FieldDesc<Inner>& f : Inner::JSONFields().Fields()) {
    out.push_back({f.key, f.omit, f.offset + offset, f.write, f.read, f.omitted, f.is_zero});
  }
  return out;
}

// The ordered members of one record type, and its type name for messages.
template <typename Rec>
class FieldTable {
 public:
  struct Group {
    Group(FieldDesc<Rec> f) : fields{f} {}
    Group(std::vector<FieldDesc<Rec>> fs) : fields(std::move(fs)) {}
    std::vector<FieldDesc<Rec>> fields;
  };

  FieldTable(std::string_view type_name, std::initializer_list<Group> groups) : name_(type_name) {
    for (const Group& g : groups) fields_.insert(fields_.end(), g.fields.begin(), g.fields.end());
  }

  std::string_view Name() const { return name_; }
  const std::vector<FieldDesc<Rec>>& Fields() const { return fields_; }

  // Exact match first, then a match without regard to letter case. `hint` is
  // where to look first; members usually arrive in field order.
  const FieldDesc<Rec>* Find(std::string_view key, size_t& hint) const {
    size_t n = fields_.size();
    for (size_t i = 0; i < n; ++i) {
      size_t j = hint + i < n ? hint + i : hint + i - n;
      if (fields_[j].key == key) {
        hint = j + 1 < n ? j + 1 : 0;
        return &fields_[j];
      }
    }
    for (const auto& f : fields_) {
      if (detail::EqualFoldKey(key, f.key)) return &f;
    }
    return nullptr;
  }

  void Write(Writer& w, const Rec& rec) const {
    w.BeginObject();
    const char* base = reinterpret_cast<const char*>(&rec);
    for (const auto& f : fields_) {
      const void* p = base + f.offset;
      if (f.omitted(p, f.omit)) continue;
      w.Key(f.key);
      f.write(w, p);
    }
    w.EndObject();
  }

  void Read(Reader& r, Rec& rec) const {
    Kind k = r.Peek();
    if (k == Kind::kNull) {
      r.ReadNull();
      return;
    }
    if (k != Kind::kObject) {
      if (r.ok()) r.FailType(k, name_);
      return;
    }
    r.BeginObject();
    char* base = reinterpret_cast<char*>(&rec);
    std::string_view key;
    size_t hint = 0;
    while (r.NextMember(key)) {
      const FieldDesc<Rec>* f = Find(key, hint);
      if (f == nullptr) {
        if (r.RejectUnknownFields()) {
          r.Fail(base::Errorf("json: unknown field %q", key));
          return;
        }
        r.SkipValue();
        continue;
      }
      f->read(r, base + f->offset);
    }
  }

  bool IsZero(const Rec& rec) const {
    const char* base = reinterpret_cast<const char*>(&rec);
    return std::all_of(fields_.begin(), fields_.end(), [&](const auto& f) { return f.is_zero(base + f.offset); });
  }

 private:
  std::string_view name_;
  std::vector<FieldDesc<Rec>> fields_;
};

template <>
struct Codec<bool> {
  static void Write(Writer& w, bool v) { w.Bool(v); }
  static void Read(Reader& r, bool& v) {
    Kind k = r.Peek();
    if (k == Kind::kTrue || k == Kind::kFalse) {
      r.ReadBool(v);
    } else if (k == Kind::kNull) {
      r.ReadNull();
    } else if (r.ok()) {
      r.FailType(k, "bool");
    }
  }
  static bool IsEmpty(bool v) { return !v; }
  static bool IsZero(bool v) { return !v; }
};

template <typename I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view TypeName() {
    if constexpr (std::is_signed_v<I>) {
      return sizeof(I) == 8 ? "int64" : sizeof(I) == 4 ? "int32" : sizeof(I) == 2 ? "int16" : "int8";
    } else {
      return sizeof(I) == 8 ? "uint64" : sizeof(I) == 4 ? "uint32" : sizeof(I) == 2 ? "uint16" : "uint8";
    }
  }
  static void Write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.Int(v);
    } else {
      w.Uint(v);
    }
  }
  static void Read(Reader& r, I& v) { detail::ReadInteger(r, v, TypeName()); }
  static bool IsEmpty(I v) { return v == 0; }
  static bool IsZero(I v) { return v == 0; }
};

// Enumerations travel as their underlying number.
template <typename E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  using Underlying = std::underlying_type_t<E>;
  static void Write(Writer& w, E v) { Codec<Underlying>::Write(w, static_cast<Underlying>(v)); }
  static void Read(Reader& r, E& v) {
    auto u = static_cast<Underlying>(v);
    Codec<Underlying>::Read(r, u);
    v = static_cast<E>(u);
  }
  static bool IsEmpty(E v) { return static_cast<Underlying>(v) == 0; }
  static bool IsZero(E v) { return static_cast<Underlying>(v) == 0; }
};

// Byte strings travel as standard padded base64 text.
template <>
struct Codec<std::vector<uint8_t>> {
  static void Write(Writer& w, const std::vector<uint8_t>& v);
  static void Read(Reader& r, std::vector<uint8_t>& v);
  static bool IsEmpty(const std::vector<uint8_t>& v) { return v.empty(); }
  static bool IsZero(const std::vector<uint8_t>& v) { return v.empty(); }
};

template <>
struct Codec<double> {
  static void Write(Writer& w, double v) { w.Double(v); }
  static void Read(Reader& r, double& v) { detail::ReadDouble(r, v); }
  static bool IsEmpty(double v) { return v == 0; }
  static bool IsZero(double v) { return v == 0 && !std::signbit(v); }
};

template <>
struct Codec<std::string> {
  static void Write(Writer& w, const std::string& v) { w.String(v); }
  static void Read(Reader& r, std::string& v) {
    Kind k = r.Peek();
    if (k == Kind::kString) {
      std::string_view s;
      if (r.ReadString(s)) v.assign(s);
    } else if (k == Kind::kNull) {
      r.ReadNull();
    } else if (r.ok()) {
      r.FailType(k, "string");
    }
  }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
  static bool IsZero(const std::string& v) { return v.empty(); }
};

template <TextType T>
struct Codec<T, std::enable_if_t<!RecordType<T>>> {
  static void Write(Writer& w, const T& v) {
    std::string text;
    if constexpr (std::is_same_v<decltype(v.AppendText(text)), void>) {
      v.AppendText(text);
    } else {
      auto res = v.AppendText(text);
      if (!res.has_value()) {
        w.Fail(base::Errorf("json: error calling MarshalText: %w", res.error()));
        w.Null();
        return;
      }
    }
    w.String(text);
  }
  static void Read(Reader& r, T& v) {
    Kind k = r.Peek();
    if (k == Kind::kString) {
      std::string_view s;
      if (!r.ReadString(s)) return;
      auto res = v.UnmarshalText(s);
      if (!res.has_value()) r.Fail(std::move(res).error());
    } else if (k == Kind::kNull) {
      r.ReadNull();
    } else if (r.ok()) {
      r.FailType(k, "text");
    }
  }
  // Text types are values of their own: never "empty", zero when default.
  static bool IsEmpty(const T&) { return false; }
  static bool IsZero(const T& v) {
    if constexpr (requires { v.IsZero(); }) {
      return v.IsZero();
    } else {
      return v == T{};
    }
  }
};

template <RecordType T>
struct Codec<T> {
  static void Write(Writer& w, const T& v) { T::JSONFields().Write(w, v); }
  static void Read(Reader& r, T& v) { T::JSONFields().Read(r, v); }
  static bool IsEmpty(const T&) { return false; }
  static bool IsZero(const T& v) { return T::JSONFields().IsZero(v); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static void Write(Writer& w, const std::optional<T>& v) {
    if (v.has_value()) {
      Codec<T>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static void Read(Reader& r, std::optional<T>& v) {
    if (r.Peek() == Kind::kNull) {
      r.ReadNull();
      v.reset();
      return;
    }
    if (!r.ok()) return;
    if (!v.has_value()) v.emplace();
    Codec<T>::Read(r, *v);
  }
  static bool IsEmpty(const std::optional<T>& v) {
    if constexpr (detail::kIsList<T>) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  }
  static bool IsZero(const std::optional<T>& v) { return !v.has_value(); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static void Write(Writer& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const T& e : v) Codec<T>::Write(w, e);
    w.EndArray();
  }
  static void Read(Reader& r, std::vector<T>& v) {
    Kind k = r.Peek();
    if (k == Kind::kNull) {
      r.ReadNull();
      v.clear();
      return;
    }
    if (k != Kind::kArray) {
      if (r.ok()) r.FailType(k, "slice");
      return;
    }
    v.clear();
    r.BeginArray();
    while (r.NextElement()) {
      v.emplace_back();
      Codec<T>::Read(r, v.back());
    }
  }
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
  static bool IsZero(const std::vector<T>& v) { return v.empty(); }
};

// Map keys: text as itself, integers in decimal, text types in their text form.
template <typename K, typename = void>
struct KeyCodec;

template <>
struct KeyCodec<std::string> {
  static void Append(std::string& out, const std::string& k) { out += k; }
  static base::Result<void> Parse(std::string_view text, std::string& k) {
    k.assign(text);
    return {};
  }
};

template <typename I>
struct KeyCodec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static void Append(std::string& out, I k) { out += std::to_string(k); }
  static base::Result<void> Parse(std::string_view text, I& k) {
    // At most one sign: a minus sign only where negatives exist and not after
    // a plus sign. The number parser takes the minus sign and the digits.
    std::string_view digits = text;
    bool plus = !digits.empty() && digits[0] == '+';
    if (plus) digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-' && (plus || std::is_unsigned_v<I>)) digits = {};
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
      return NumberMismatch(text, Codec<I>::TypeName());
    }
    return {};
  }
};

template <TextType K>
struct KeyCodec<K> {
  static void Append(std::string& out, const K& k) { (void)k.AppendText(out); }
  static base::Result<void> Parse(std::string_view text, K& k) { return k.UnmarshalText(text); }
};

template <typename K, typename V>
struct Codec<std::map<K, V>> {
  static void Write(Writer& w, const std::map<K, V>& m) {
    // Members go out sorted by key text, byte by byte.
    std::vector<std::pair<std::string, const V*>> entries;
    entries.reserve(m.size());
    for (const auto& [k, v] : m) {
      std::string text;
      KeyCodec<K>::Append(text, k);
      entries.emplace_back(std::move(text), &v);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    w.BeginObject();
    for (const auto& [text, v] : entries) {
      w.Key(text);
      Codec<V>::Write(w, *v);
    }
    w.EndObject();
  }
  static void Read(Reader& r, std::map<K, V>& m) {
    Kind k = r.Peek();
    if (k == Kind::kNull) {
      r.ReadNull();
      m.clear();
      return;
    }
    if (k != Kind::kObject) {
      if (r.ok()) r.FailType(k, "map");
      return;
    }
    r.BeginObject();
    std::string_view key_text;
    while (r.NextMember(key_text)) {
      K key{};
      auto parsed = KeyCodec<K>::Parse(key_text, key);
      if (!parsed.has_value()) {
        r.Fail(std::move(parsed).error());
        return;
      }
      // A repeated key replaces the earlier entry rather than merging into it.
      V value{};
      Codec<V>::Read(r, value);
      if (r.ok()) m.insert_or_assign(std::move(key), std::move(value));
    }
  }
  static bool IsEmpty(const std::map<K, V>& m) { return m.empty(); }
  static bool IsZero(const std::map<K, V>& m) { return m.empty(); }
};

}  // namespace json
