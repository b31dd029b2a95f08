#pragma once
// The Protocol Buffers wire format (protobuf.dev/programming-guides/encoding), read strictly:
// what this reads, the runtime's protobuf reads the same way. Anything protobuf might read
// otherwise, or refuse where this would not, is malformed here: a varint of more than 10 bytes
// or past 64 bits, one written longer than it needs, a tag past 32 bits or a field number past
// 2^29 - 1, a length past 2^31 - 1, a group or an unknown wire type. A caller that changes a
// file only when it read it whole leaves every such file as it is.
//   Reader reader(message);
//   while (auto field = reader.next()) { ... field->number, field->payload ... }
//   if (reader.failed()) return std::nullopt;

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::onnx::wire {

enum Type : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

// A varint at the front of `rest`, taken off it; none when it is malformed as above.
std::optional<std::uint64_t> take_varint(std::string_view& rest);

struct Field {
    std::uint32_t number = 0;
    Type type = Varint;
    std::uint64_t varint = 0;
    std::string_view payload; // the bytes of a Bytes, Fixed32 or Fixed64 field
    std::string_view whole; // the field as it stands, tag included
};

// Reads one message's fields in order; stops for good at the end or at the first malformed byte.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : m_rest(bytes)
    {
    }

    std::optional<Field> next();
    bool failed() const { return m_failed; }

private:
    std::nullopt_t fail()
    {
        m_failed = true;
        return std::nullopt;
    }

    std::string_view m_rest;
    bool m_failed = false;
};

// A field of a message's schema: its number, its wire type and whether it repeats. A repeated
// scalar may also come packed (one Bytes field of bare values).
struct Declared {
    std::uint32_t number;
    Type type;
    bool repeated;
};

// Whether every field of `message` that the schema declares has its declared wire type and
// whether no singular one is written twice. Protobuf keeps a field of another wire type as an
// unknown one, keeps the last of a repeated scalar and merges a repeated message: each is a
// reading this does not follow, so such a message is not read. Fields the schema leaves out
// are free. False too when the message is malformed.
bool fields_as_declared(std::string_view message, std::span<Declared const> schema);

void put_varint(std::string& out, std::uint64_t value);
void put_bytes(std::string& out, std::uint32_t number, std::string_view bytes);
void put_int(std::string& out, std::uint32_t number, std::uint64_t value);

}
