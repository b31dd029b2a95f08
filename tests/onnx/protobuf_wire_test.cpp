// The strict protobuf reader under the rewrite of masked fills and the check for external
// data: what it reads must be what protobuf reads, and what protobuf might read otherwise
// (or refuse) must be malformed here.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/onnx/protobuf_wire.hpp"

namespace {

namespace wire = platform::onnx::wire;
using namespace std::string_literals;

// Each case is one field alone: when `read` is true, next() must return it, the reader must not be
// marked failed, and the field must span every byte of the input.
TEST(ProtobufWire, ReadsOnlyWhatProtobufReadsTheSameWay)
{
    // `number` and `varint` are only compared for cases that are read, so refused cases leave them
    // at 0.
    struct Case {
        char const* name;
        std::string bytes;
        bool read; // one field, read whole
        std::uint32_t number = 0;
        std::uint64_t varint = 0;
    };
    // Worked example for the first case: tag 0x08 gives field 1 (0x08 >> 3) and wire type 0 (0x08
    // & 7), and 0x96 0x01 gives 0x16 + (1 << 7) = 22 + 128 = 150. Nine 0xff bytes carry 63 bits
    // and a final 0x01 sets bit 63, so 0x02 would reach bit 64. Encodings longer than needed are
    // refused even when their value is the same.
    Case const cases[] = {
        { "a varint field", "\x08\x96\x01"s, true, 1, 150 },
        { "the largest 64-bit varint", "\x10"s + std::string(9, '\xff') + "\x01"s, true, 2, ~std::uint64_t { 0 } },
        { "a varint past 64 bits", "\x10"s + std::string(9, '\xff') + "\x02"s, false },
        { "a varint of eleven bytes", "\x10"s + std::string(10, '\x80') + "\x01"s, false },
        { "a varint written longer than it needs", "\x08\x81\x00"s, false },
        { "a tag written longer than it needs", "\x88\x00\x01"s, false },
        { "a tag past 32 bits", "\x80\x80\x80\x80\x10\x01"s, false },
        { "field number 0", "\x00\x01"s, false },
        { "a group", "\x0b\x0c"s, false },
        { "wire type 6", "\x0e\x01"s, false },
        { "a length past the end", "\x0a\x05" "abc"s, false },
        { "a length written longer than it needs", "\x0a\x83\x00" "abc"s, false },
        { "a length in six bytes", "\x0a\x83\x80\x80\x80\x80\x00" "abc"s, false },
        { "a fixed32 cut short", "\x0d\x01\x02"s, false },
        { "a bytes field", "\x0a\x03" "abc"s, true, 1, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        wire::Reader reader(c.bytes);
        auto field = reader.next();
        // Both checks together mean a refused input yields no field and also sets the failure
        // flag, so malformed bytes are never taken for the end of input.
        EXPECT_EQ(field.has_value(), c.read);
        EXPECT_EQ(reader.failed(), !c.read);
        // The `field` test keeps a wrongly missing field from being dereferenced after the
        // expectation above has already failed.
        if (field && c.read) {
            EXPECT_EQ(field->number, c.number);
            EXPECT_EQ(field->varint, c.varint);
            // `whole` is the field's whole encoding, tag included, so here it equals the case's
            // full input; a bytes field leaves `varint` at 0.
            EXPECT_EQ(field->whole, c.bytes);
            // With the single field consumed, the next call must find the end and return nothing.
            EXPECT_FALSE(reader.next().has_value());
        }
    }
}

// fields_as_declared accepts a message only where every field would be read the same way under the
// schema, and refuses it where protobuf could keep, merge or separate values differently.
TEST(ProtobufWire, MessagesReadAsTheirSchemaDeclaresThem)
{
    // The third member is true only for field 2, which the cases below treat as the repeated
    // field.
    constexpr wire::Declared kSchema[] = {
        { 1, wire::Bytes, false },
        { 2, wire::Varint, true },
        { 3, wire::Fixed32, false },
    };
    struct Case {
        char const* name;
        std::string bytes;
        bool declared;
    };
    // 0x12 is field 2 with wire type 2 (2 << 3 | 2), so the packed case holds 3 bytes of varints,
    // 1 and 150; with length 2 the packed run ends inside the 0x96 varint. 0x09 is field 1 with
    // wire type 1, which clashes with the declared Bytes. Undeclared field 4 passes whatever its
    // wire type.
    Case const cases[] = {
        { "each field once", "\x0a\x01x\x10\x05\x1d\x01\x02\x03\x04"s, true },
        { "a repeated field twice", "\x10\x05\x10\x06"s, true },
        { "a repeated field packed", "\x12\x03\x01\x96\x01"s, true },
        { "a field the schema leaves out, of any wire type", "\x21\x01\x02\x03\x04\x05\x06\x07\x08"s, true },
        { "a singular field twice (protobuf keeps the last or merges)", "\x0a\x01x\x0a\x01y"s, false },
        { "a singular field of another wire type (protobuf keeps it apart)", "\x09\x01\x02\x03\x04\x05\x06\x07\x08"s, false },
        { "a packed field of broken varints", "\x12\x02\x01\x96"s, false },
        { "a malformed message", "\x0a\x05x"s, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wire::fields_as_declared(c.bytes, kSchema), c.declared);
    }
}

}
