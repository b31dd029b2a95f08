/*
 * Implements the strict reading and the writing of the protobuf wire format. `Reader::next` takes
 * a tag, splits it into field number and wire type, takes the value the type calls for, and
 * records the field's full byte span. Any malformed step sets the reader's failed state, so the
 * caller's loop ends as it would at the end, and `failed()` tells the two apart.
 * `fields_as_declared` runs a `Reader` over a message and checks each declared field's wire type,
 * packed payload and single appearance. The `put_` writers emit the shortest varints, so what they
 * write reads back here unchanged.
 */
#include "platform/onnx/protobuf_wire.hpp"

#include <algorithm>
#include <limits>

namespace platform::onnx::wire {

namespace {

// 64 bits at 7 bits per byte need 10 bytes, and the tenth carries only bit 63.
constexpr std::size_t kMaxVarintBytes = 10;
// A tag of at most 32 bits needs at most 5 bytes; lengths are read with the same limit.
constexpr std::size_t kMaxTagBytes = 5;
// The largest field number protobuf allows; with the 3 wire-type bits, a tag fits in 32 bits.
constexpr std::uint64_t kMaxFieldNumber = (std::uint64_t { 1 } << 29) - 1;
constexpr std::uint64_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// At most `limit` bytes; the tenth byte of a 64-bit varint holds one bit; the last byte of a
// varint of several bytes is not 0 (that one would be written shorter).
std::optional<std::uint64_t> take_varint_of(std::string_view& rest, std::size_t limit)
{
    // For example, the bytes 0x96 0x01 give 0x16 | 1 << 7 = 150 and take two bytes off `rest`. The
    // bytes 0x80 0x00 are refused, because that value 0 would be written as one byte.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < limit && i < rest.size(); ++i) {
        auto const byte = static_cast<std::uint8_t>(rest[i]);
        // The tenth byte shifts left by 63, so only its bit 0 fits; a larger byte would drop bits
        // or run on to an eleventh byte.
        if (i == kMaxVarintBytes - 1 && byte > 1)
            return std::nullopt;
        value |= std::uint64_t(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80)) {
            if (i > 0 && byte == 0)
                return std::nullopt;
            rest.remove_prefix(i + 1);
            return value;
        }
    }
    // Reached when `rest` ends, or `limit` bytes pass, while the high bit is still set: a
    // truncated or overlong varint.
    return std::nullopt;
}

// Fixed payloads need a whole number of values; a varint payload must parse to its end. An empty
// payload passes as zero values.
bool packed_values_read(std::string_view payload, Type type)
{
    if (type == Fixed32)
        return payload.size() % 4 == 0;
    if (type == Fixed64)
        return payload.size() % 8 == 0;
    while (!payload.empty()) {
        if (!take_varint(payload))
            return false;
    }
    return true;
}

}

std::optional<std::uint64_t> take_varint(std::string_view& rest)
{
    return take_varint_of(rest, kMaxVarintBytes);
}

std::optional<Field> Reader::next()
{
    if (m_rest.empty() || m_failed)
        return std::nullopt;
    char const* start = m_rest.data();
    auto tag = take_varint_of(m_rest, kMaxTagBytes);
    // Field number 0 is invalid in protobuf, as is any number past `kMaxFieldNumber`.
    if (!tag || *tag > std::numeric_limits<std::uint32_t>::max() || (*tag >> 3) == 0 || (*tag >> 3) > kMaxFieldNumber)
        return fail();
    Field field;
    field.number = static_cast<std::uint32_t>(*tag >> 3);
    field.type = static_cast<Type>(*tag & 7);
    switch (field.type) {
    case Varint: {
        auto value = take_varint(m_rest);
        if (!value)
            return fail();
        field.varint = *value;
        break;
    }
    case Bytes: {
        // A length must fit both the protobuf limit and the bytes actually left, or the field
        // would run past the message.
        auto size = take_varint_of(m_rest, kMaxTagBytes);
        if (!size || *size > kMaxLength || *size > m_rest.size())
            return fail();
        field.payload = m_rest.substr(0, static_cast<std::size_t>(*size));
        m_rest.remove_prefix(field.payload.size());
        break;
    }
    case Fixed32:
    case Fixed64: {
        std::size_t const size = field.type == Fixed32 ? 4 : 8;
        if (m_rest.size() < size)
            return fail();
        field.payload = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        break;
    }
    default: // groups, long deprecated, and the wire types protobuf does not define
        return fail();
    }
    // The span runs from the tag to the end of the value, so a caller can copy a field byte for
    // byte.
    field.whole = std::string_view(start, static_cast<std::size_t>(m_rest.data() - start));
    return field;
}

bool fields_as_declared(std::string_view message, std::span<Declared const> schema)
{
    std::uint64_t seen = 0; // the singular fields met, by number (every declared number is below 64)
    Reader reader(message);
    while (auto field = reader.next()) {
        auto declared = std::ranges::find(schema, field->number, &Declared::number);
        if (declared == schema.end())
            continue;
        // A repeated scalar that arrives as Bytes is its packed form; a Bytes field declared as
        // Bytes is never treated as packed.
        bool const packed = declared->repeated && declared->type != Bytes && field->type == Bytes;
        if (field->type != declared->type && !packed)
            return false;
        if (packed && !packed_values_read(field->payload, declared->type))
            return false;
        // Only singular fields are tracked; numbers of 64 or more would overflow the mask, so they
        // go unchecked.
        if (!declared->repeated && declared->number < 64) {
            std::uint64_t const bit = std::uint64_t { 1 } << declared->number;
            if (seen & bit)
                return false;
            seen |= bit;
        }
    }
    // The loop ends the same way on a malformed field as at the end; only the reader's state tells
    // a whole message from a broken one.
    return !reader.failed();
}

void put_varint(std::string& out, std::uint64_t value)
{
    // Emits 7 bits per byte, low bits first, with the high bit marking more to come; for example,
    // 300 becomes 0xAC 0x02. No zero high bytes are written, which keeps the result readable by
    // `take_varint_of`.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void put_bytes(std::string& out, std::uint32_t number, std::string_view bytes)
{
    // A tag is the field number shifted left by 3, OR the wire type.
    put_varint(out, std::uint64_t(number) << 3 | Bytes);
    put_varint(out, bytes.size());
    out.append(bytes);
}

void put_int(std::string& out, std::uint32_t number, std::uint64_t value)
{
    put_varint(out, std::uint64_t(number) << 3 | Varint);
    put_varint(out, value);
}

}
