// Typed records at the JSON edge.
//
// A record type lists its fields once:
//
//   struct KexDeriveArgs {
//     std::string sessionId;
//     std::string peerPubkeyHex;
//     static constexpr std::string_view kName = "KexDeriveArgs";
//     static auto fields() {
//       return std::tuple{tv::field("sessionId", &KexDeriveArgs::sessionId),
//                         tv::field("peerPubkeyHex", &KexDeriveArgs::peerPubkeyHex)};
//     }
//   };
//
// and is then read from an object or an array of its field values, and written
// as an object with its keys in declaration order. Reading failures carry the
// JSON reader's message ("missing field `x`", "invalid type: null, expected a
// string", "invalid length 1, expected struct X with 2 elements").
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <span>
#include <type_traits>
#include <vector>

#include "src/base/json.h"

namespace tv {

// A field of record C of type T; `def` is its default when the key is absent.
template <class C, class T>
struct Field {
  std::string_view key;
  T C::*member;
  std::optional<T> def;
};

template <class C, class T>
Field<C, T> field(std::string_view key, T C::*member) {
  return {key, member, std::nullopt};
}

template <class C, class T, class D>
Field<C, T> field(std::string_view key, T C::*member, D def) {
  return {key, member, std::optional<T>(T(def))};
}

template <class T>
concept Record = requires {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::fields();
};

// A value that is already JSON text, written as is.
struct RawJson {
  std::string text;
};

// The command answers nothing: written as null.
struct Null {};

// A byte input: base64 text in a JSON call, the bytes themselves in a binary one
// (the command decodes the text, so both forms answer the same errors).
struct ByteField {
  std::string_view text;  // the base64 text, or the bytes when `raw`
  bool raw = false;
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  // The bytes into `out`: copied, or decoded from the base64 text (false when it is not).
  bool decode_into(std::vector<std::uint8_t>& out) const;
};

// A byte result: written as base64 text, or, when `raw` and the call was binary, as an
// attached part.
struct ByteOut {
  std::string data;  // base64 text, or the bytes when `raw`
  bool raw = false;
};

using ReadResult = std::expected<void, std::string>;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// How the JSON reader names a value it did not expect.
std::string unexpected(const json::Value& v);

inline std::string invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// A key given twice, in a record or at the top level of a payload: refused either way.
inline std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

inline std::string invalid_value_int(const json::Value& v, std::string_view expected) {
  std::string n = v.num == json::NumKind::Signed ? std::to_string(v.i) : std::to_string(v.u);
  return "invalid value: integer `" + n + "`, expected " + std::string(expected);
}

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <class T>
std::string expectation() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                     std::is_same_v<T, ByteField>)
    return "a string";
  else if constexpr (std::is_integral_v<T>) return std::string(int_name<T>());
  else if constexpr (std::is_floating_point_v<T>) return "f64";
  else if constexpr (is_vector<T>::value) return "a sequence";
  else if constexpr (Record<T>) return "struct " + std::string(T::kName);
  else return "a value";
}

}  // namespace detail

template <class T>
ReadResult read_json(const json::Value& v, T& out);

namespace detail {

template <class T>
ReadResult read_int(const json::Value& v, T& out) {
  if (v.kind != json::Kind::Number || v.num == json::NumKind::Float) {
    return std::unexpected(invalid_type(v, int_name<T>()));
  }
  if (v.num == json::NumKind::Unsigned) {
    if (v.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value_int(v, int_name<T>()));
    }
    out = static_cast<T>(v.u);
    return {};
  }
  if constexpr (std::is_unsigned_v<T>) {
    return std::unexpected(invalid_value_int(v, int_name<T>()));
  } else {
    if (v.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      return std::unexpected(invalid_value_int(v, int_name<T>()));
    }
    out = static_cast<T>(v.i);
    return {};
  }
}

template <Record R>
ReadResult read_record(const json::Value& v, R& out) {
  auto fields = R::fields();
  ReadResult result;
  if (v.kind == json::Kind::Object) {
    // Duplicate keys are refused; then present fields are read, then absent ones judged.
    std::apply(
        [&](auto&... f) {
          auto check_dup = [&](auto& fd) {
            if (!result) return;
            int seen = 0;
            for (auto k : v.keys) seen += (k == fd.key);
            if (seen > 1) result = std::unexpected(duplicate_field_text(fd.key));
          };
          (check_dup(f), ...);
          auto present = [&](auto& fd) {
            if (!result) return;
            if (const json::Value* item = v.find(fd.key)) result = read_json(*item, out.*(fd.member));
          };
          (present(f), ...);
          auto absent = [&](auto& fd) {
            if (!result) return;
            if (v.find(fd.key)) return;
            using T = std::remove_reference_t<decltype(out.*(fd.member))>;
            if (fd.def) {
              out.*(fd.member) = *fd.def;
            } else if constexpr (is_optional<T>::value) {
              out.*(fd.member) = std::nullopt;
            } else {
              result = std::unexpected("missing field `" + std::string(fd.key) + "`");
            }
          };
          (absent(f), ...);
        },
        fields);
    return result;
  }
  if (v.kind == json::Kind::Array) {
    const std::size_t n = std::tuple_size_v<decltype(fields)>;
    std::size_t index = 0;
    std::apply(
        [&](auto&... f) {
          auto one = [&](auto& fd) {
            if (!result) return;
            if (index < v.size()) {
              json::Value scratch;
              result = read_json(v.element(index, scratch), out.*(fd.member));
            } else if (fd.def) {
              out.*(fd.member) = *fd.def;
            } else {
              result = std::unexpected("invalid length " + std::to_string(index) + ", expected struct " +
                                       std::string(R::kName) + " with " + std::to_string(n) +
                                       (n == 1 ? " element" : " elements"));
            }
            ++index;
          };
          (one(f), ...);
        },
        fields);
    if (result && v.size() > n) {
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected fewer elements in array");
    }
    return result;
  }
  return std::unexpected(invalid_type(v, expectation<R>()));
}

}  // namespace detail

template <class T>
ReadResult read_json(const json::Value& v, T& out) {
  using json::Kind;
  if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) {
      out = std::nullopt;
      return {};
    }
    typename T::value_type inner{};
    auto r = read_json(v, inner);
    if (!r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != Kind::Bool) return std::unexpected(detail::invalid_type(v, "a boolean"));
    out = v.boolean;
    return {};
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    if (v.kind != Kind::String || v.raw) return std::unexpected(detail::invalid_type(v, "a string"));
    out = T(v.str);
    return {};
  } else if constexpr (std::is_same_v<T, ByteField>) {
    if (v.kind != Kind::String) return std::unexpected(detail::invalid_type(v, "a string"));
    out = ByteField{v.str, v.raw};
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return detail::read_int(v, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.kind != Kind::Number) return std::unexpected(detail::invalid_type(v, "f64"));
    out = v.num == json::NumKind::Float ? v.f
          : v.num == json::NumKind::Unsigned ? static_cast<double>(v.u)
                                             : static_cast<double>(v.i);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    if (v.kind != Kind::Array) return std::unexpected(detail::invalid_type(v, "a sequence"));
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      if (v.packed) {
        auto b = v.bytes();
        out.assign(b.begin(), b.end());
        return {};
      }
    }
    out.clear();
    out.resize(v.size());
    json::Value scratch;
    for (std::size_t n = 0; n < v.size(); ++n) {
      auto r = read_json(v.element(n, scratch), out[n]);
      if (!r) return r;
    }
    return {};
  } else if constexpr (Record<T>) {
    return detail::read_record(v, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

// ---- writing ----

template <class T>
void write_json(json::Writer& w, const T& v) {
  if constexpr (detail::is_optional<T>::value) {
    if (v) write_json(w, *v);
    else w.null();
  } else if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, std::nullptr_t>) {
    w.null();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    w.raw(v.text);
  } else if constexpr (std::is_same_v<T, ByteOut>) {
    if (v.raw) w.bytes(v.data);
    else w.string(v.data);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(std::string_view(v));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.u64(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.i64(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.f64(static_cast<double>(v));
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : v) {
      w.element();
      write_json(w, item);
    }
    w.end_array();
  } else if constexpr (Record<T>) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.key), write_json(w, v.*(f.member))), ...);
        },
        T::fields());
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "no JSON writer for this type");
  }
}

template <class T>
std::string to_json(const T& v) {
  json::Writer w;
  write_json(w, v);
  return w.take();
}

}  // namespace tv
