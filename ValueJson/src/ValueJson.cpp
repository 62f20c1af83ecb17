/*
 * Converts ZOABinary values to JSON and back by walking a type code alongside the memory it
 * describes. On the way out, Writer recurses through the value and builds a document. On the way
 * in, parseText drives PathBuilder over the text to get a document plus number texts keyed by
 * path, and convert runs a Reader that fills the caller's zero-filled memory. Writer and Reader
 * compute member offsets with the same arithmetic, so a layout change has to be made in both.
 * Reader finds number texts by the paths PathBuilder recorded, so the two must also spell paths
 * alike. When a Reader fails, convert destroys what was built before the error travels on.
 */
#include "ZOA/Json/ValueJson.h"

#include <unicode/unistr.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/TypeKind.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValueDestroy.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Json {

namespace {

using Json = Document;

// Deeper values come only from self-referring types (Anys in Anys, sequences of Any); the
// limit keeps a hostile document from exhausting the stack.
constexpr int kMaxDepth = 512;
// A 64-bit integer beyond this magnitude is not exact as a JSON number in most readers
// (IEEE doubles): such values are written as strings.
constexpr uint64_t kExactInJson = uint64_t{1} << 53;
// Messages quote a JSON value at most this long, so that a huge argument costs a line.
constexpr size_t kQuoteLimit = 40;
// A parser's message quotes what it read last up to this long.
constexpr size_t kParserMessageLimit = 160;

// Writer emits these spellings for non-finite reals and Reader compares against them exactly, so
// both directions depend on the same constants. The comparison is case-sensitive: "nan" or
// "+Infinity" is refused.
const char kNaN[] = "NaN";
const char kInfinity[] = "Infinity";
const char kMinusInfinity[] = "-Infinity";

// What a parsed document's numbers looked like, by path: the texts of the real numbers, so
// that a message quotes what the user wrote ("1e400"), not the double's shortest form; and
// the numbers too large for a double, which the document holds as strings of their text.
// Keys are paths relative to the parsed document ("", "[3].x").
using NumberTexts = ParsedJson::NumberTexts;

// These two helpers define the path spelling for error messages and for the keys of the number
// texts. PathBuilder stores under such a path and Reader looks up under one, so a second spelling
// elsewhere would make lookups miss silently.
std::string memberPath(const std::string& path, const std::string& member) { return path + "." + member; }
std::string elementPath(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// Rounds up by integer division, so the alignment need not be a power of two: alignUp(5, 4) is 8 /
// 4 * 4 = 8, and alignUp(8, 4) is 11 / 4 * 4 = 8. Alignments 0 and 1 leave the offset alone, which
// also avoids a division by zero.
size_t alignUp(size_t offset, uint32_t alignment) {
  return alignment > 1 ? (offset + alignment - 1) / alignment * alignment : offset;
}

// A text that a message quotes: the first kQuoteLimit bytes, then "...".
std::string boundedText(const std::string& text) {
  return text.size() > kQuoteLimit ? text.substr(0, kQuoteLimit) + "..." : text;
}

// The compact JSON of `j` as far as the first `limit` characters and a few more: each
// level it enters writes at least one character first, so the walk goes no deeper than
// `limit` levels and visits no more than `limit` values, however large `j` is. Texts
// are cut before they are written; a cut inside a character is written as U+FFFD.
void appendBounded(const Json& j, size_t limit, std::string& out) {
  // The replace handler matters: by default dump() raises on ill-formed UTF-8, which the cuts
  // below can produce, and that exception would displace the error whose message is being built.
  const auto scalar = [&](const Json& value) { out += value.dump(-1, ' ', false, Json::error_handler_t::replace); };
  if (j.is_object() || j.is_array()) {
    out += j.is_object() ? '{' : '[';
    bool first = true;
    // The test is on what `out` holds in total, not on this container's share, so the enclosing
    // levels stop as well. The loop ends early only once `out` is longer than `limit`, which lets
    // quote() tell a cut text from a complete one by its length alone.
    for (auto item = j.begin(); item != j.end() && out.size() <= limit; ++item) {
      if (!first) out += ',';
      first = false;
      if (j.is_object()) {
        // One byte more than `limit` is kept, so that a shortened key still pushes `out` past the
        // limit and is recognised as cut.
        scalar(Json(item.key().substr(0, limit + 1)));
        out += ':';
      }
      appendBounded(item.value(), limit, out);
    }
    out += j.is_object() ? '}' : ']';
  } else if (j.is_string()) {
    scalar(Json(j.get_ref<const std::string&>().substr(0, limit + 1)));
  } else {
    scalar(j);
  }
}

unsigned char* at(void* base, size_t offset) { return static_cast<unsigned char*>(base) + offset; }
const unsigned char* at(const void* base, size_t offset) {
  return static_cast<const unsigned char*>(base) + offset;
}

// The way back to UTF-8 for the writer's text and character kinds.
std::string utf8Of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);  // unpaired surrogates become U+FFFD
  return out;
}

// The explicit length keeps embedded NUL characters, which a conversion from a C string would stop
// at. Ill-formed UTF-8 turns into U+FFFD instead of raising.
icu::UnicodeString unicodeOf(const std::string& utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// The Real32 as the double of its shortest decimal text, so that 0.1f is written 0.1.
double shortestReal32(float value) {
  char text[32];
  // Tries ever more digits until the text reads back as the same float; nine significant digits
  // are enough for any finite one. For 0.1f the first round prints "0.1", which already matches,
  // so the result is the double 0.1 and not 0.10000000149011612. The caller keeps NaN away, since
  // it would never compare equal.
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return std::strtod(text, nullptr);
}

// ---------------------------------------------------------------------------------------
// Value to JSON.

// The kinds without a ZOABinary value form, and any number outside the kinds.
JsonValueError noJsonForm(const ZOATypeCode_20_0* type, const std::string& path) {
  return JsonValueError(path, ValueJson::displayName(type) + " (kind " + typeKindName(type->getKind()) +
                                  ") has no JSON form");
}

// Recursive walk from a typed value to a document. It only reads the value, and the type code
// alone decides how the bytes are interpreted, so a type that does not match the memory cannot be
// detected here.
class Writer {
 public:
  explicit Writer(InterfaceTexts* interfaces) : m_interfaces(interfaces) {}

  Json write(const ZOATypeCode_20_0* type, const void* value, const std::string& path, int depth) {
    // The outermost value has depth 0, so depth 512 still passes and 513 is refused.
    if (depth > kMaxDepth) throw JsonValueError(path, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    switch (static_cast<TypeKind>(type->getKind())) {
      case tk_int8: return *static_cast<const int8_t*>(value);
      case tk_uint8: return *static_cast<const uint8_t*>(value);
      case tk_int16: return *static_cast<const int16_t*>(value);
      case tk_uint16: return *static_cast<const uint16_t*>(value);
      case tk_int32: return *static_cast<const int32_t*>(value);
      case tk_uint32: return *static_cast<const uint32_t*>(value);
      case tk_int64: {
        const int64_t v = *static_cast<const int64_t*>(value);
        // Negating in unsigned arithmetic keeps the smallest Int64 well defined: its magnitude
        // 2^63 does not fit an int64_t. With the limit at 2^53, 9007199254740992 is written as a
        // number and 9007199254740993 as the string "9007199254740993".
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return magnitude <= kExactInJson ? Json(v) : Json(std::to_string(v));
      }
      case tk_uint64: {
        const uint64_t v = *static_cast<const uint64_t*>(value);
        return v <= kExactInJson ? Json(v) : Json(std::to_string(v));
      }
      case tk_real32: {
        const float v = *static_cast<const float*>(value);
        // JSON has no literal for NaN or the infinities, and nlohmann would write them as null, so
        // they leave as strings that Reader::real takes back.
        return std::isfinite(v) ? Json(shortestReal32(v)) : real(v);
      }
      case tk_real64: {
        const double v = *static_cast<const double*>(value);
        return std::isfinite(v) ? Json(v) : real(v);
      }
      case tk_char:
        // The byte is taken as a code point from U+0000 to U+00FF, so 0xE9 becomes "é", two bytes
        // in UTF-8. Reading it as unsigned char prevents a sign extension that would give a
        // negative code point.
        return utf8Of(icu::UnicodeString(static_cast<UChar32>(*static_cast<const unsigned char*>(value))));
      case tk_wchar:
      case tk_uchar:
        // A single UTF-16 unit can be half of a surrogate pair; it then comes out as U+FFFD and
        // does not read back as the same unit.
        return utf8Of(icu::UnicodeString(static_cast<UChar>(*static_cast<const char16_t*>(value))));
      case tk_string: {
        const std::string bytes = Values::getString(*static_cast<const ZOAString*>(value));
        return utf8Of(unicodeOf(bytes));  // ill-formed UTF-8 becomes U+FFFD
      }
      case tk_wstring: {
        const std::u16string units = Values::getWString(*static_cast<const ZOAWString*>(value));
        return utf8Of(icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())));
      }
      case tk_ustring: return utf8Of(Values::getUString(value));
      // Any non-zero byte counts as true; the reader stores exactly 1.
      case tk_bool: return *static_cast<const unsigned char*>(value) != 0;
      case tk_enum: {
        const uint32_t ordinal = *static_cast<const uint32_t*>(value);
        // An ordinal without a name is still written, as a number, so that the output shows what
        // the value holds. The reader refuses such a number, because it accepts only ordinals
        // below the member count.
        if (ordinal < type->getEnumMemberCount()) return type->getEnumMemberName(ordinal);
        return ordinal;
      }
      case tk_structure: return structure(type, value, path, depth);
      case tk_sequence:
      case tk_vector: {
        const auto& sequence = *static_cast<const ZOASequence*>(value);
        // A negative count is treated as empty; converted to the unsigned parameter as it is, it
        // would become an enormous loop bound.
        return elements(type->getContentType(), sequence.data, sequence.count > 0 ? sequence.count : 0, path,
                        depth);
      }
      // An array lies inline, so `value` itself is the first element, whereas a sequence holds a
      // pointer to its elements.
      case tk_array: return elements(type->getContentType(), value, type->getArrayLength(), path, depth);
      case tk_any: {
        const auto& any = *static_cast<const ZOAAny*>(value);
        // An Any with a type but no value is written as null too, so its type does not survive the
        // round trip.
        if (!any.typeCode || !any.value) return nullptr;
        Json out = Json::object();
        out["type"] = ValueJson::displayName(any.typeCode);
        // The type held by the Any takes over from here, so nesting is bounded by the data and not
        // by the declared type. The depth count is what ends it.
        out["value"] = write(any.typeCode, any.value, memberPath(path, "value"), depth + 1);
        return out;
      }
      case tk_typecode: {
        const ZOATypeCode_20_0* held = *static_cast<ZOATypeCode_20_0* const*>(value);
        return held ? Json(ValueJson::displayName(held)) : Json(nullptr);
      }
      case tk_result: return result(*static_cast<const ZOAResult_20_0*>(value), path, depth);
      case tk_exception: return exception(*static_cast<const ZOAExceptionRecord*>(value), path, depth);
      case tk_interface: {
        ZOABinaryObject* object = *static_cast<ZOABinaryObject* const*>(value);
        if (!object) return nullptr;
        if (!m_interfaces) throw JsonValueError(path, "an object reference needs a bridge to be written");
        try {
          return m_interfaces->textOf(type, object);
        } catch (const JsonValueError&) {
          // This error already carries its path in what(); wrapping it in the handler below would
          // put a path in front a second time.
          throw;
        } catch (const std::exception& e) {
          throw JsonValueError(path, e.what());
        }
      }
      case tk_null:
      case tk_void:
      case tk_pointer:
      case tk_map:
      case tk_union:
      case tk_fixed:
      case tk_valuebox:
      case tk_native:
        break;
    }
    // Reached by the kinds listed last and by a kind number that matches no case. Leaving out a
    // default label lets compilers warn when a new kind is not handled.
    throw noJsonForm(type, path);
  }

 private:
  static Json real(double v) { return std::isnan(v) ? kNaN : v > 0 ? kInfinity : kMinusInfinity; }

  // Recomputes the member layout instead of reading stored offsets: round up to the member's
  // alignment, write it, then step over its size. A one-byte member followed by a member of size 4
  // and alignment 4 puts the second at alignUp(1, 4) = 4. Reader::structure must follow the same
  // steps.
  Json structure(const ZOATypeCode_20_0* type, const void* value, const std::string& path, int depth) {
    Json out = Json::object();
    size_t offset = 0;
    for (uint32_t i = 0; i < type->getMemberCount(); ++i) {
      const ZOATypeCode_20_0* member = type->getMemberType(i);
      offset = alignUp(offset, member->bridgeData().alignment);
      const std::string& name = type->getMemberName(i);
      out[name] = write(member, at(value, offset), memberPath(path, name), depth + 1);
      offset += member->bridgeData().size;
    }
    return out;
  }

  // `first` is not used when `count` is 0, so an empty sequence may have a null data pointer.
  // Elements lie `size` bytes apart with no further rounding.
  Json elements(const ZOATypeCode_20_0* element, const void* first, uint64_t count, const std::string& path,
                int depth) {
    Json out = Json::array();
    const size_t size = element->bridgeData().size;
    for (uint64_t i = 0; i < count; ++i) {
      out.push_back(write(element, at(first, i * size), elementPath(path, i), depth + 1));
    }
    return out;
  }

  // Writes a fixed set of five keys. They are the ones Reader::result accepts, so a key added here
  // has to be added to its list as well, or the output can no longer be read.
  Json result(const ZOAResult_20_0& r, const std::string& path, int depth) {
    Json out = Json::object();
    out["errorCode"] = r.errorCode;
    out["tableId"] = r.tableId;
    out["messageId"] = r.messageId;
    out["values"] = elements(getTC_ZOA_ZOAAnySequence_20_0()->getContentType(), r.anys.data,
                             r.anys.count > 0 ? r.anys.count : 0, memberPath(path, "values"), depth);
    // "chained" is written even when there is nothing behind it, as null, which the reader treats
    // like a missing key.
    out["chained"] =
        r.chained ? result(*r.chained, memberPath(path, "chained"), depth + 1) : Json(nullptr);
    return out;
  }

  // A record without a type code stands for no exception and becomes null. Otherwise "class" names
  // the type that the reader needs before it can interpret "members".
  Json exception(const ZOAExceptionRecord& record, const std::string& path, int depth) {
    if (!record.typeCode) return nullptr;
    Json out = Json::object();
    out["class"] = ValueJson::displayName(record.typeCode);
    out["text"] = utf8Of(unicodeOf(Values::getString(record.text)));
    Json members = Json::object();
    if (record.classData) {
      // The offset runs on across the whole class chain and does not restart per class: the
      // members of successive classes share one data block, in the order getClassChain() gives.
      // Reader::exception relies on the same running offset.
      size_t offset = 0;
      for (const ZOATypeCode_20_0* cls : record.typeCode->getClassChain()) {
        for (uint32_t i = 0; i < cls->getMemberCount(); ++i) {
          const ZOATypeCode_20_0* member = cls->getMemberType(i);
          offset = alignUp(offset, member->bridgeData().alignment);
          const std::string& name = cls->getMemberName(i);
          members[name] = write(member, at(record.classData, offset),
                                memberPath(memberPath(path, "members"), name), depth + 1);
          offset += member->bridgeData().size;
        }
      }
    }
    out["members"] = std::move(members);
    out["nested"] = record.nested ? exception(*record.nested, memberPath(path, "nested"), depth + 1)
                                  : Json(nullptr);
    return out;
  }

  // Borrowed from the caller and possibly null; it is needed only once a non-null object reference
  // turns up.
  InterfaceTexts* m_interfaces;
};

// ---------------------------------------------------------------------------------------
// JSON to value.

class Reader {
 public:
  // `name` starts every path; `at` is where the converted node lies in the parsed
  // document whose number texts these are.
  Reader(InterfaceTexts* interfaces, const NumberTexts* numberTexts, const std::string& name, const std::string& at)
      : m_interfaces(interfaces), m_numberTexts(numberTexts), m_nameLength(name.size()), m_at(at) {}

  // Builds into zero-filled memory; on failure the caller destroys what was built (every
  // step leaves the value in a state ZOA_DestroyBinary can take apart).
  void read(const ZOATypeCode_20_0* type, const Json& j, void* value, const std::string& path, int depth) {
    if (depth > kMaxDepth) throw JsonValueError(path, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // A number beyond any double sits in the document as a string, so it has to be caught before
    // the switch; otherwise a string member would quietly accept it as text. The path tells it
    // apart from a string the user wrote, and by now the type for the message is known.
    if (m_numberTexts && j.is_string()) {
      const auto it = m_numberTexts->overflowed.find(textKey(path));
      if (it != m_numberTexts->overflowed.end()) {
        throw JsonValueError(path, it->second + " is out of range for " + ValueJson::displayName(type));
      }
    }
    switch (static_cast<TypeKind>(type->getKind())) {
      // For the integer cases the range is checked before store() narrows the result. Only the
      // 64-bit kinds pass true or use unsigned64(), which accept decimal strings, matching the
      // writer, which uses strings only for those.
      case tk_int8: store<int8_t>(value, integer(type, j, path, INT8_MIN, INT8_MAX, false)); return;
      case tk_uint8: store<uint8_t>(value, integer(type, j, path, 0, UINT8_MAX, false)); return;
      case tk_int16: store<int16_t>(value, integer(type, j, path, INT16_MIN, INT16_MAX, false)); return;
      case tk_uint16: store<uint16_t>(value, integer(type, j, path, 0, UINT16_MAX, false)); return;
      case tk_int32: store<int32_t>(value, integer(type, j, path, INT32_MIN, INT32_MAX, false)); return;
      case tk_uint32: store<uint32_t>(value, integer(type, j, path, 0, UINT32_MAX, false)); return;
      case tk_int64: store<int64_t>(value, integer(type, j, path, INT64_MIN, INT64_MAX, true)); return;
      case tk_uint64: store<uint64_t>(value, unsigned64(type, j, path)); return;
      case tk_real32: {
        const double v = real(type, j, path);
        // The check has to precede the cast, since converting a double outside float's range is
        // undefined. 1e39 is refused because the largest float is about 3.4e38, while NaN and the
        // infinities, which arrive as strings, pass through.
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) outOfRange(type, j, path);
        store<float>(value, static_cast<float>(v));
        return;
      }
      case tk_real64: store<double>(value, real(type, j, path)); return;
      case tk_char: store<unsigned char>(value, static_cast<unsigned char>(character(type, j, path, 0xff))); return;
      case tk_wchar:
      case tk_uchar: store<char16_t>(value, static_cast<char16_t>(character(type, j, path, 0xffff))); return;
      case tk_string: Values::setString(*static_cast<ZOAString*>(value), text(type, j, path)); return;
      case tk_wstring: {
        // Goes through UTF-16, where a character above U+FFFF takes two units: U+1F600 is stored
        // as D83D DE00. The length is passed along so that embedded NULs survive.
        const icu::UnicodeString u = unicodeOf(text(type, j, path));
        Values::setWString(*static_cast<ZOAWString*>(value),
                           std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()),
                                          static_cast<size_t>(u.length())));
        return;
      }
      case tk_ustring: Values::setUString(value, unicodeOf(text(type, j, path))); return;
      case tk_bool:
        if (!j.is_boolean()) mismatch(type, j, path, "true or false");
        store<unsigned char>(value, j.get<bool>() ? 1 : 0);
        return;
      case tk_enum: store<uint32_t>(value, enumeration(type, j, path)); return;
      case tk_structure: structure(type, j, value, path, depth); return;
      case tk_sequence:
      case tk_vector: sequence(type, j, *static_cast<ZOASequence*>(value), path, depth); return;
      case tk_array: array(type, j, value, path, depth); return;
      case tk_any: any(j, *static_cast<ZOAAny*>(value), path, depth); return;
      case tk_typecode: {
        // Null leaves the zero-filled pointer as it is, which the writer turns back into null.
        if (j.is_null()) return;
        if (!j.is_string()) mismatch(type, j, path, "a type name");
        // resolve() raises for an unknown name before the value is touched. detach() then takes
        // the pointer out of the local reference, so that leaving this scope does not release what
        // the value now holds.
        TypeCodeRef named = resolve(j.get<std::string>(), path);
        *static_cast<ZOATypeCode_20_0**>(value) = named.detach();
        return;
      }
      case tk_result: result(j, *static_cast<ZOAResult_20_0*>(value), path, depth); return;
      case tk_exception: exception(j, *static_cast<ZOAExceptionRecord*>(value), path, depth); return;
      case tk_interface: {
        if (j.is_null()) return;
        if (!j.is_string()) mismatch(type, j, path, "a reference text");
        if (!m_interfaces) throw JsonValueError(path, "an object reference needs a bridge to be read");
        try {
          *static_cast<ZOABinaryObject**>(value) = m_interfaces->objectOf(type, j.get<std::string>());
        } catch (const JsonValueError&) {
          // Passed on unchanged, since its message already begins with a path.
          throw;
        } catch (const std::exception& e) {
          throw JsonValueError(path, e.what());
        }
        return;
      }
      case tk_null:
      case tk_void:
      case tk_pointer:
      case tk_map:
      case tk_union:
      case tk_fixed:
      case tk_valuebox:
      case tk_native:
        break;
    }
    throw noJsonForm(type, path);
  }

 private:
  template <class T, class V>
  static void store(void* value, V v) {
    // The cast narrows without a check, so callers must have verified the range. Copying the bytes
    // avoids writing through a pointer of type T.
    const T t = static_cast<T>(v);
    std::memcpy(value, &t, sizeof t);
  }

  // The JSON value as a message quotes it: real numbers as written, the rest compact
  // and cut short.
  std::string quote(const Json& j, const std::string& path) const {
    // Looks up what the user typed, so that 1.50 is quoted as "1.50" and not "1.5". Without number
    // texts, as in fromJson, the double's own JSON form is used.
    if (j.is_number_float() && m_numberTexts) {
      const auto it = m_numberTexts->reals.find(textKey(path));
      if (it != m_numberTexts->reals.end()) return it->second;
    }
    std::string text;
    appendBounded(j, kQuoteLimit, text);
    if (text.size() > kQuoteLimit) text = text.substr(0, kQuoteLimit) + "...";
    return text;
  }

  // Declared noreturn, like outOfRange(), so that callers can end on it without a return value and
  // rely on the checks after it being passed.
  [[noreturn]] void mismatch(const ZOATypeCode_20_0* type, const Json& j, const std::string& path,
                             const char* expected) const {
    throw JsonValueError(path, quote(j, path) + " is not a valid " + ValueJson::displayName(type) + " (expected " +
                                   expected + ")");
  }
  [[noreturn]] void outOfRange(const ZOATypeCode_20_0* type, const Json& j, const std::string& path) const {
    throw JsonValueError(path, quote(j, path) + " is out of range for " + ValueJson::displayName(type));
  }

  // An integer of the range [lo, hi]: a JSON integer, a real number without a fraction,
  // and for the 64-bit kinds a decimal string.
  int64_t integer(const ZOATypeCode_20_0* type, const Json& j, const std::string& path, int64_t lo, int64_t hi,
                  bool strings) const {
    // Must come before the next test, because nlohmann's is_number_integer() is true for unsigned
    // numbers as well: 2^63 fetched as int64_t would turn negative. The lower bound needs no check
    // here, since the callers pass a `lo` of zero or less.
    if (j.is_number_unsigned()) {
      const uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) outOfRange(type, j, path);
      return static_cast<int64_t>(u);
    }
    if (j.is_number_integer()) {
      const int64_t s = j.get<int64_t>();
      if (s < lo || s > hi) outOfRange(type, j, path);
      return s;
    }
    if (j.is_number_float()) {
      // Accepts forms such as 1e3 or 5.0. NaN differs from itself and fails as a mismatch, while
      // an infinity equals its own truncation and is caught by the range check. For Int64, hi
      // becomes 2^63 as a double and adding 1.0 leaves it there, so 9223372036854775808.0 is
      // refused.
      const double d = j.get<double>();
      if (std::trunc(d) != d) mismatch(type, j, path, "an integer");
      // Both bounds are powers of two or one less, so the comparison with hi + 1 is exact.
      if (d < static_cast<double>(lo) || d >= static_cast<double>(hi) + 1.0) outOfRange(type, j, path);
      return static_cast<int64_t>(d);
    }
    if (strings && j.is_string()) {
      const std::string s = j.get<std::string>();
      // strtoll would skip leading blanks, accept a plus sign and stop at the first foreign
      // character, so the form is checked first.
      if (!decimal(s, true)) mismatch(type, j, path, "an integer or a decimal string");
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
      // mistaken for a failure.
      errno = 0;
      const long long v = std::strtoll(s.c_str(), nullptr, 10);
      if (errno == ERANGE) outOfRange(type, j, path);
      return v;
    }
    mismatch(type, j, path, strings ? "an integer or a decimal string" : "an integer");
  }

  uint64_t unsigned64(const ZOATypeCode_20_0* type, const Json& j, const std::string& path) const {
    if (j.is_number_unsigned()) return j.get<uint64_t>();
    if (j.is_string()) {
      const std::string s = j.get<std::string>();
      if (!decimal(s, false)) {
        // A well-formed negative such as "-5" is an integer of the wrong range, so it gets the
        // range message and not the one about form.
        if (decimal(s, true)) outOfRange(type, j, path);
        mismatch(type, j, path, "an integer or a decimal string");
      }
      errno = 0;
      const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
      if (errno == ERANGE) outOfRange(type, j, path);
      return v;
    }
    if (j.is_number_integer()) outOfRange(type, j, path);  // negative
    if (j.is_number_float()) {
      const double d = j.get<double>();
      if (std::trunc(d) != d) mismatch(type, j, path, "an integer");
      // The bound is 2^64, which a double holds exactly; the largest UInt64, 2^64 - 1, is not
      // representable. Negative values have to be stopped as well, since casting them to an
      // unsigned integer is undefined.
      if (d < 0 || d >= 18446744073709551616.0) outOfRange(type, j, path);
      return static_cast<uint64_t>(d);
    }
    mismatch(type, j, path, "an integer or a decimal string");
  }

  // Digits, with a leading minus when `sign`; nothing else (no blanks, no plus, no hex).
  static bool decimal(const std::string& s, bool sign) {
    // Skips an allowed minus sign. The next test then refuses both the empty string and a lone
    // "-", as neither leaves any digits.
    size_t i = sign && !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
  }

  // Integers are accepted too and converted to double, so a large one may be rounded. A string
  // other than the three special names is refused, even "1.5".
  double real(const ZOATypeCode_20_0* type, const Json& j, const std::string& path) const {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
      const std::string s = j.get<std::string>();
      if (s == kNaN) return std::numeric_limits<double>::quiet_NaN();
      if (s == kInfinity) return std::numeric_limits<double>::infinity();
      if (s == kMinusInfinity) return -std::numeric_limits<double>::infinity();
    }
    mismatch(type, j, path, "a number, \"NaN\", \"Infinity\" or \"-Infinity\"");
  }

  // One character whose code point is at most `max`.
  UChar32 character(const ZOATypeCode_20_0* type, const Json& j, const std::string& path, UChar32 max) const {
    const char* expected = max == 0xff ? "one character up to U+00FF" : "one character up to U+FFFF";
    if (!j.is_string()) mismatch(type, j, path, expected);
    const icu::UnicodeString u = unicodeOf(j.get<std::string>());
    // Counts code points, not bytes or UTF-16 units. The empty string has none and is refused
    // before char32At is asked, a letter with a separate combining accent has two, and U+1F600 is
    // a single one but lies above both limits.
    if (u.countChar32() != 1 || u.char32At(0) > max) mismatch(type, j, path, expected);
    return u.char32At(0);
  }

  std::string text(const ZOATypeCode_20_0* type, const Json& j, const std::string& path) const {
    if (!j.is_string()) mismatch(type, j, path, "a string");
    return j.get<std::string>();
  }

  // Takes a name, matched exactly, or an ordinal below the member count. Unlike integer(), it does
  // not take 1.0 for 1. With three members, 2 is accepted and 3 is out of range.
  uint32_t enumeration(const ZOATypeCode_20_0* type, const Json& j, const std::string& path) const {
    const uint32_t count = type->getEnumMemberCount();
    if (j.is_string()) {
      const std::string name = j.get<std::string>();
      for (uint32_t i = 0; i < count; ++i) {
        if (type->getEnumMemberName(i) == name) return i;
      }
      throw JsonValueError(path, quote(j, path) + " is not a member of " + ValueJson::displayName(type));
    }
    if (!j.is_number_integer()) mismatch(type, j, path, "a member name or an ordinal");
    if (j.is_number_unsigned() && j.get<uint64_t>() < count) return static_cast<uint32_t>(j.get<uint64_t>());
    throw JsonValueError(path, quote(j, path) + " is out of range for " + ValueJson::displayName(type) + " (" +
                                   std::to_string(count) + " members)");
  }

  // The object's keys must be among `names`; returns nothing, raises for the first other.
  void onlyKeys(const ZOATypeCode_20_0* type, const Json& j, const std::string& path,
                const std::vector<std::string>& names, const char* what) const {
    for (const auto& item : j.items()) {
      bool known = false;
      // Called before members are read, so a misspelt member is reported under its own name and
      // not as the correct one missing.
      for (const std::string& n : names) known = known || n == item.key();
      if (!known) {
        throw JsonValueError(path, "unknown " + std::string(what) + " \"" + boundedText(item.key()) + "\" of " +
                                       ValueJson::displayName(type));
      }
    }
  }

  void structure(const ZOATypeCode_20_0* type, const Json& j, void* value, const std::string& path, int depth) {
    if (!j.is_object()) mismatch(type, j, path, "an object");
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type->getMemberCount(); ++i) names.push_back(type->getMemberName(i));
    onlyKeys(type, j, path, names, "member");
    size_t offset = 0;
    for (uint32_t i = 0; i < type->getMemberCount(); ++i) {
      const ZOATypeCode_20_0* member = type->getMemberType(i);
      offset = alignUp(offset, member->bridgeData().alignment);
      // Members are found by name, so their order in the JSON text is free, while the offsets
      // follow declaration order. There are no defaults: a missing member is an error, even where
      // null would be accepted as its value.
      const auto it = j.find(names[i]);
      if (it == j.end()) {
        throw JsonValueError(path, "missing member \"" + names[i] + "\" of " + ValueJson::displayName(type));
      }
      read(member, *it, at(value, offset), memberPath(path, names[i]), depth + 1);
      offset += member->bridgeData().size;
    }
  }

  void sequence(const ZOATypeCode_20_0* type, const Json& j, ZOASequence& sequence, const std::string& path,
                int depth) {
    if (!j.is_array()) mismatch(type, j, path, "an array");
    // The count passed on below is a signed 32-bit integer, so a longer array would be cut by the
    // cast.
    if (j.size() > static_cast<size_t>(INT32_MAX)) outOfRange(type, j, path);
    ZOATypeCode_20_0* element = type->getContentType();
    // The block is attached to the sequence before its elements are read. If element 5 fails, the
    // earlier ones are still reachable from the value that convert() destroys.
    void* first = Values::allocSequence(sequence, element, static_cast<int32_t>(j.size()));
    const size_t size = element->bridgeData().size;
    for (size_t i = 0; i < j.size(); ++i) read(element, j[i], at(first, i * size), elementPath(path, i), depth + 1);
  }

  void array(const ZOATypeCode_20_0* type, const Json& j, void* value, const std::string& path, int depth) {
    if (!j.is_array()) mismatch(type, j, path, "an array");
    const uint32_t length = type->getArrayLength();
    // The length belongs to the type, so a shorter array is not padded and a longer one is not
    // cut.
    if (j.size() != length) {
      throw JsonValueError(path, "expected " + std::to_string(length) + " elements for " +
                                     ValueJson::displayName(type) + ", got " + std::to_string(j.size()));
    }
    const ZOATypeCode_20_0* element = type->getContentType();
    const size_t size = element->bridgeData().size;
    for (size_t i = 0; i < length; ++i) read(element, j[i], at(value, i * size), elementPath(path, i), depth + 1);
  }

  // A type that is cached but not valid is reported like one that does not exist, so callers
  // receive a usable type code or an exception.
  TypeCodeRef resolve(const std::string& name, const std::string& path) const {
    TypeCodeRef type = ValueJson::typeNamed(name);
    if (!type || !type->isValid()) throw JsonValueError(path, "unknown type \"" + boundedText(name) + "\"");
    return type;
  }

  void any(const Json& j, ZOAAny& any, const std::string& path, int depth) {
    if (j.is_null()) return;
    const ZOATypeCode_20_0* anyType = getBuiltInTypeCode(tk_any);
    if (!j.is_object()) mismatch(anyType, j, path, "null or {\"type\": NAME, \"value\": VALUE}");
    onlyKeys(anyType, j, path, {"type", "value"}, "key");
    const auto type = j.find("type");
    const auto content = j.find("value");
    // Both keys are required, even for a held type that accepts null: {"type": "TypeCode"} is
    // refused, while an explicit "value": null is passed on to that type.
    if (type == j.end() || !type->is_string() || content == j.end()) {
      mismatch(anyType, j, path, "null or {\"type\": NAME, \"value\": VALUE}");
    }
    // The type has to be resolved before the value can be interpreted. Keys are looked up by name,
    // so "value" may come first in the text.
    const TypeCodeRef held = resolve(type->get<std::string>(), memberPath(path, "type"));
    const std::string valuePath = memberPath(path, "value");
    // Checked before setAny(), which would otherwise be asked for a block for a type without a
    // value.
    if (held->getKind() == tk_void) throw JsonValueError(memberPath(path, "type"), "Void holds no value");
    // The Any receives its type and block first and the content is read into that block
    // afterwards, so a failure inside leaves it attached for convert() to destroy.
    void* block = Values::setAny(any, held.get());
    read(held.get(), *content, block, valuePath, depth + 1);
  }

  // A field of a Result or Exception object, when present.
  static const Json* field(const Json& j, const char* name) {
    // Tells an absent key from one that is present and null: the first gives a null pointer, the
    // second a pointer to a null node.
    const auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
  }

  // All keys are optional here, unlike the members of a structure. An absent one leaves the
  // zero-filled field, so {} is a valid Result with zero codes, no values and nothing chained.
  void result(const Json& j, ZOAResult_20_0& r, const std::string& path, int depth) {
    const ZOATypeCode_20_0* resultType = getTC_ZOA_ZOAResult_20_0();
    if (!j.is_object()) mismatch(resultType, j, path, "an object");
    onlyKeys(resultType, j, path, {"errorCode", "tableId", "messageId", "values", "chained"}, "key");
    const ZOATypeCode_20_0* u32 = getBuiltInTypeCode(tk_uint32);
    if (const Json* f = field(j, "errorCode")) {
      r.errorCode = static_cast<uint32_t>(integer(u32, *f, memberPath(path, "errorCode"), 0, UINT32_MAX, false));
    }
    if (const Json* f = field(j, "tableId")) {
      r.tableId = static_cast<uint32_t>(integer(u32, *f, memberPath(path, "tableId"), 0, UINT32_MAX, false));
    }
    if (const Json* f = field(j, "messageId")) {
      r.messageId = static_cast<uint32_t>(integer(u32, *f, memberPath(path, "messageId"), 0, UINT32_MAX, false));
    }
    if (const Json* f = field(j, "values")) {
      sequence(getTC_ZOA_ZOAAnySequence_20_0(), *f, r.anys, memberPath(path, "values"), depth + 1);
    }
    if (const Json* f = field(j, "chained")) {
      if (!f->is_null()) {
        // Hooked into the parent before it is filled, so that a failure further down still finds
        // it through the outermost value. The zero fill is required, because result() skips absent
        // fields.
        r.chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
        if (!r.chained) throw std::bad_alloc();
        result(*f, *r.chained, memberPath(path, "chained"), depth + 1);
      }
    }
  }

  // The inverse of Writer::exception. Only "class" is required by itself; "members" may be left
  // out when the class chain declares none, and null means no exception.
  void exception(const Json& j, ZOAExceptionRecord& record, const std::string& path, int depth) {
    const ZOATypeCode_20_0* root = getTC_ZOA_ZOAException_20_0();
    if (j.is_null()) return;
    if (!j.is_object()) mismatch(root, j, path, "null or an object");
    onlyKeys(root, j, path, {"class", "text", "members", "nested"}, "key");
    const Json* cls = field(j, "class");
    if (!cls || !cls->is_string()) {
      throw JsonValueError(path, "missing \"class\" (the name of an exception class)");
    }
    const TypeCodeRef type = resolve(cls->get<std::string>(), memberPath(path, "class"));
    // resolve() accepts any known type, so a structure's name gets this far; it has no class chain
    // to lay out members by.
    if (type->getKind() != tk_exception) {
      throw JsonValueError(memberPath(path, "class"), ValueJson::displayName(type.get()) + " is not an exception class");
    }
    std::string text;
    if (const Json* f = field(j, "text")) text = this->text(getTC_ZOA_ZOAString_20_0(), *f, memberPath(path, "text"));
    // Sets up the record for the class and returns the block the members go into, so the class has
    // to be resolved and the text read before this call.
    void* data = Values::raiseException(record, type.get(), text);

    const std::string membersPath = memberPath(path, "members");
    // An absent "members" is treated as an empty object, so a class that declares members fails
    // below with the name of the first one missing.
    static const Json kNoMembers = Json::object();
    const Json* members = field(j, "members");
    if (members && !members->is_object()) mismatch(type.get(), *members, membersPath, "an object of members");
    if (!members) members = &kNoMembers;
    std::vector<std::string> names;
    // Names are collected over the whole chain before the check, because one flat JSON object
    // holds the members of all its classes.
    const std::vector<const ZOATypeCode_20_0*> chain = type->getClassChain();
    for (const ZOATypeCode_20_0* c : chain) {
      for (uint32_t i = 0; i < c->getMemberCount(); ++i) names.push_back(c->getMemberName(i));
    }
    onlyKeys(type.get(), *members, membersPath, names, "member");
    size_t offset = 0;
    for (const ZOATypeCode_20_0* c : chain) {
      for (uint32_t i = 0; i < c->getMemberCount(); ++i) {
        const ZOATypeCode_20_0* member = c->getMemberType(i);
        offset = alignUp(offset, member->bridgeData().alignment);
        const std::string& name = c->getMemberName(i);
        const auto it = members->find(name);
        if (it == members->end()) {
          throw JsonValueError(membersPath,
                               "missing member \"" + name + "\" of " + ValueJson::displayName(type.get()));
        }
        read(member, *it, at(data, offset), memberPath(membersPath, name), depth + 1);
        offset += member->bridgeData().size;
      }
    }
    if (const Json* f = field(j, "nested")) {
      if (!f->is_null()) {
        // As with chained results, the zero-filled record is linked before it is filled, which
        // keeps it reachable when reading it fails.
        record.nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
        if (!record.nested) throw std::bad_alloc();
        exception(*f, *record.nested, memberPath(path, "nested"), depth + 1);
      }
    }
  }

  // Swaps the caller's name for the place in the parsed document. With the name "p" and m_at
  // "[2]", the path "p.x" becomes "[2].x", the key PathBuilder used. It relies on paths starting
  // with the name.
  std::string textKey(const std::string& path) const { return m_at + path.substr(m_nameLength); }

  InterfaceTexts* m_interfaces;
  // Borrowed from the ParsedJson being converted, or null for a document that did not come from
  // parse(); the lookups are skipped then.
  const NumberTexts* m_numberTexts;
  size_t m_nameLength;
  std::string m_at;
};

// The common end of the fromJson, fromText and fromParsed calls. `value` has to be zero-filled on
// entry: after a failure destroyValue() goes through it, and leftover bytes would be taken for
// pointers.
void convert(const ZOATypeCode_20_0* type, const Json& json, void* value, const std::string& name,
             InterfaceTexts* interfaces, const NumberTexts* numberTexts, const std::string& at) {
  // Stands outside the try block, since the cleanup needs both a type and memory.
  if (!type || !value) throw JsonValueError(name, "no type or no memory to convert into");
  try {
    Reader(interfaces, numberTexts, name, at).read(type, json, value, name, 0);
  } catch (...) {
    // No partial value: everything built so far goes, the memory is empty again.
    destroyValue(type, value);
    // Comes after the destruction, which still needs the pointers. Clearing them keeps a later
    // ZOA_DestroyBinary by the caller from releasing the same blocks twice.
    std::memset(value, 0, type->bridgeData().size);
    try {
      // Raises the caught exception again to sort it by type: a ZOAException_20 becomes a
      // JsonValueError under the argument's name, while others, such as std::bad_alloc or a
      // JsonValueError with its exact path, leave unchanged.
      throw;
    } catch (const ZOAException_20& e) {
      throw JsonValueError(name, e.getText());
    }
  }
}

// ---------------------------------------------------------------------------------------
// Parsing with paths.

// Builds the document like nlohmann's own DOM parser, and besides knows where in the
// document it is, so that a syntax error or a number too large for a double names its
// place, duplicate keys are refused instead of silently overwritten, and the texts of the
// real numbers are kept for messages.
class PathBuilder {
 public:
  // `name` is used only for error messages; the paths recorded for numbers are relative, so that a
  // parsed text can be converted under another name later.
  explicit PathBuilder(std::string name) : m_name(std::move(name)) {}

  Json& root() { return m_root; }
  const NumberTexts& numberTexts() const { return m_numberTexts; }

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(Json::number_integer_t v) { return add(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(v); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    // The path must be taken before add(): in an array it is built from the current size, so
    // afterwards it would name the next element.
    m_numberTexts.reals[nextPath()] = text;
    return add(v);
  }
  bool string(std::string& v) { return add(v); }
  bool binary(Json::binary_t& v) { return add(Json::binary(v)); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    // nlohmann announces a key before its value, so the check sees only the members already
    // stored. The message names the enclosing object and the key. Returning false stops the parse.
    if (m_open.back().node->contains(k)) {
      m_error = std::make_unique<JsonValueError>(m_name + m_open.back().path, "duplicate key \"" + boundedText(k) + "\"");
      return false;
    }
    m_open.back().key = k;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  // Called by nlohmann for syntax errors and for numbers it cannot hold. It only records the
  // error; returning false makes sax_parse return false, and parseText then decides whether to try
  // again or to raise it.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    const std::string path = m_name + nextPath();
    if (e.id == kNumberOverflow && position >= token.size()) {
      // `position` lies just behind the token, so subtracting its length gives its start. In {"x":
      // 1e400} the number ends at position 11 and has 5 characters, so the offset is 6 and the
      // path is ".x".
      m_overflow = Overflow{true, nextPath(), token, position - token.size()};
      m_error = std::make_unique<JsonValueError>(path, token + " is out of range for any JSON number");
    } else {
      std::string what = e.what();
      // nlohmann's messages start with a bracketed exception id, which is dropped here to leave
      // the readable part.
      const size_t bracket = what.find("] ");
      if (bracket != std::string::npos) what = what.substr(bracket + 2);
      // The message ends with what was read last, a token that may be as long as the text.
      if (what.size() > kParserMessageLimit) what = what.substr(0, kParserMessageLimit) + "...";
      m_error = std::make_unique<JsonValueError>(path, "invalid JSON: " + what);
    }
    return false;
  }

  // The error that stopped the parse; null when it came from elsewhere.
  const JsonValueError* error() const { return m_error.get(); }

  // A number too large for a double stopped the parse: where it is and what it said.
  struct Overflow {
    bool happened = false;
    std::string path;  // relative
    std::string text;
    size_t offset = 0;  // of the number's first character in the text
  };
  const Overflow& overflow() const { return m_overflow; }

 private:
  // nlohmann's id for a number that does not fit its double.
  static constexpr int kNumberOverflow = 406;

  // An entry of the stack of containers being filled. `node` points into the document itself and
  // stays valid because only the innermost open container grows; its ancestors do not move their
  // elements until it is closed.
  struct Open {
    Json* node;
    std::string path;  // of the container itself, relative
    std::string key;   // objects: of the value to come
  };

  // Relative to the document: "" for the root, "[3].x" inside.
  std::string nextPath() const {
    // Names the place of the value to come: an array's current size is the index it will get, and
    // an object uses the key announced last. With two elements stored in "[3]", the result is
    // "[3][2]".
    if (m_open.empty()) return std::string();
    const Open& top = m_open.back();
    return top.node->is_array() ? elementPath(top.path, top.node->size()) : memberPath(top.path, top.key);
  }

  // Stores a value at the current position and returns its address inside the document, which
  // open() needs so that children go into the stored container and not into a temporary.
  Json* place(Json&& v) {
    if (m_open.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    Json* top = m_open.back().node;
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // Since key() has refused duplicates, this adds a new member and does not overwrite one.
    Json& slot = (*top)[m_open.back().key];
    slot = std::move(v);
    return &slot;
  }

  bool add(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // Refused here, before the document holds a deeper value: every later step (the
    // conversion, a message quoting the value, the document's own destruction) would
    // otherwise walk the nesting, each deeper step on the stack.
    if (m_open.size() >= static_cast<size_t>(kMaxDepth)) {
      m_error = std::make_unique<JsonValueError>(m_name, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
      return false;
    }
    // Taken before place() for the same reason as in number_float(): storing the container moves
    // the next path on by one element.
    const std::string path = nextPath();
    Json* node = place(std::move(container));
    m_open.push_back(Open{node, path, std::string()});
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  std::string m_name;
  // The finished document once the parse succeeds; until then the pointers in m_open refer into
  // it.
  Json m_root;
  std::vector<Open> m_open;
  NumberTexts m_numberTexts;
  std::unique_ptr<JsonValueError> m_error;
  Overflow m_overflow;
};

// A number too large for a double stops nlohmann's parser before the type is known that
// would give the message its sense ("1e400 is out of range for Real64"). Such a number is
// put in quotes and the text parsed again, its path remembered, so that the conversion
// reports it against its type; after a few of them the parser's own message stands.
constexpr int kMaxOverflowsReported = 8;

// Parses until the text goes through or an error stands. `[1, 1e400]` fails in the first round,
// becomes `[1, "1e400"]` with "[1]" recorded as overflowed, and succeeds in the second. Eight
// numbers can be handled this way; a ninth ends in the parser's own range error.
ParsedJson parseText(const std::string& text, const std::string& name) {
  std::string current = text;
  std::map<std::string, std::string> overflowed;
  for (int round = 0;; ++round) {
    // A new builder for each round, since a stopped parse leaves a half-built document and open
    // containers behind.
    PathBuilder builder(name);
    bool ok = false;
    try {
      ok = Json::sax_parse(current, &builder);
    } catch (const nlohmann::json::exception& e) {
      throw JsonValueError(name, std::string("invalid JSON: ") + e.what());
    }
    if (ok) {
      NumberTexts texts = builder.numberTexts();
      // The overflowed numbers were gathered over the earlier rounds, whereas the real numbers'
      // texts come from the last one, which saw the complete document.
      texts.overflowed = std::move(overflowed);
      ParsedJson parsed;
      parsed.document = std::move(builder.root());
      parsed.numbers = std::move(texts);
      return parsed;
    }
    const PathBuilder::Overflow& overflow = builder.overflow();
    // Confirms that the reported place really holds the number's text before it is replaced. The
    // offset refers to `current`, which has grown by two quotes per earlier replacement, and not
    // to `text`.
    if (overflow.happened && round < kMaxOverflowsReported &&
        current.compare(overflow.offset, overflow.text.size(), overflow.text) == 0) {
      overflowed[overflow.path] = overflow.text;
      current.replace(overflow.offset, overflow.text.size(), "\"" + overflow.text + "\"");
      continue;
    }
    // The builder is local to this round, so its error is thrown as a copy.
    if (builder.error()) throw *builder.error();
    throw JsonValueError(name, "invalid JSON");
  }
}

}  // namespace

Document ValueJson::toJson(const ZOATypeCode_20_0* type, const void* value, const std::string& name,
                          InterfaceTexts* interfaces) {
  // Checked first because the writer dereferences both pointers without looking.
  if (!type || !value) throw JsonValueError(name, "no type or no value to convert");
  try {
    return Writer(interfaces).write(type, value, name, 0);
  } catch (const ZOAException_20& e) {
    // Errors raised by the ZOA calls themselves carry no path, so they are reported for the value
    // as a whole.
    throw JsonValueError(name, e.getText());
  }
}

void ValueJson::fromJson(const ZOATypeCode_20_0* type, const Document& json, void* value, const std::string& name,
                         InterfaceTexts* interfaces) {
  // A document built by the caller has no number texts, so messages quote numbers in their JSON
  // form.
  convert(type, json, value, name, interfaces, nullptr, std::string());
}

void ValueJson::fromText(const ZOATypeCode_20_0* type, const std::string& text, void* value,
                         const std::string& name, InterfaceTexts* interfaces) {
  fromParsed(type, parseText(text, name), value, name, interfaces);
}

ParsedJson ValueJson::parse(const std::string& text, const std::string& name) { return parseText(text, name); }

void ValueJson::fromParsed(const ZOATypeCode_20_0* type, const ParsedJson& parsed, void* value,
                           const std::string& name, InterfaceTexts* interfaces) {
  convert(type, parsed.document, value, name, interfaces, &parsed.numbers, std::string());
}

void ValueJson::fromParsedElement(const ZOATypeCode_20_0* type, const ParsedJson& parsed, size_t index, void* value,
                                  const std::string& name, InterfaceTexts* interfaces) {
  // Also covers a text that parsed to something other than an array. It raises before `value` is
  // touched.
  if (!parsed.document.is_array() || index >= parsed.document.size()) {
    throw JsonValueError(name, "no element " + std::to_string(index) + " in the parsed array");
  }
  // The element's place "[index]" is passed separately from the name, because number texts are
  // keyed by position in the whole array while errors should start with the element's own name.
  convert(type, parsed.document[index], value, name, interfaces, &parsed.numbers, elementPath("", index));
}

std::string ValueJson::displayName(const ZOATypeCode_20_0* type) {
  if (!type) return "(no type)";
  const std::string& name = type->getName();
  // Only built-in types lose the prefix: "ZOA.Int32" is shown as "Int32", while a type that is not
  // built in keeps its full name even under "ZOA.". typeNamed() can therefore undo the shortening.
  if (type->isBuiltIn() && name.rfind("ZOA.", 0) == 0) return name.substr(4);
  return name;
}

TypeCodeRef ValueJson::typeNamed(const std::string& name) {
  // The name as given comes first, so a cached type that is itself called "Int32" takes precedence
  // over the built-in "ZOA.Int32".
  TypeCodeRef type = getCachedTypeCode_20_0(name, false);
  if (!type) {
    type = getCachedTypeCode_20_0("ZOA." + name, false);
    // The short form is reserved for built-in types; others under the "ZOA." prefix have to be
    // named in full.
    if (type && !type->isBuiltIn()) type.reset();
  }
  return type;
}

}  // namespace Json
}  // namespace ZOA
