/*
 * Declares, by hand, the slice of the ONNX Runtime C API this code calls. The handles are
 * incomplete structs used only through pointers, and the enums have a fixed 4-byte base to match
 * the runtime's C enums. `Api` copies the runtime's function table: named members sit at their
 * slot index, and `pad_` arrays fill the slots that are not called. A control path starts at
 * `OrtGetApiBase`, asks it for this table through `GetApi(kApiVersion)`, then calls every function
 * through the table. The `VESTRIEL_ORT_SLOT` assertions check that each member's offset, counted
 * in pointers, equals its slot.
 */
#pragma once
// Our own declarations of the part of ONNX Runtime's C API we call (API version 23, the
// runtime's 1.23 series): opaque handle types, the 4-byte enums with the values we use, and
// the function table with each member pinned to its slot. Slots never move between
// releases, so a miscounted pad fails the build here rather than calling the wrong function.
// Include only from the .cpp files of platform/onnx (and their tests).

#include <cstddef>
#include <cstdint>

namespace platform::onnx::abi {

// Declared and never defined, so only pointers to it exist and its layout stays the runtime's own;
// the same holds for each handle below.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct RunOptions;
struct Value;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;
struct TypeInfo;
struct Allocator;
struct ArenaCfg;

// Only success is named: a Status is read through `GetErrorCode` and `GetErrorMessage`, and the
// codes it may hold other than 0 are not listed.
enum ErrorCode : std::int32_t { Ok = 0 };
enum LoggingLevel : std::int32_t { Verbose = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };
// The same numbers ONNX uses for tensor element types: float 1, int32 6, int64 7.
enum ElementType : std::int32_t { Float = 1, Int32 = 6, Int64 = 7 };
enum AllocatorType : std::int32_t { DeviceAllocator = 0, ArenaAllocator = 1 };
enum MemType : std::int32_t { MemTypeDefault = 0 };
// The values are the runtime's own: `EnableAll` is 99, not 3, so a level has to be one of these
// names and cannot be counted up to.
enum GraphOptimizationLevel : std::int32_t { DisableAll = 0, EnableBasic = 1, EnableExtended = 2, EnableAll = 99 };

// A fixed `int32_t` base keeps each enum argument 4 bytes, as the runtime's C enums are, whatever
// size the compiler would pick for a plain enum.
static_assert(sizeof(ErrorCode) == 4 && sizeof(LoggingLevel) == 4 && sizeof(ElementType) == 4);
static_assert(sizeof(AllocatorType) == 4 && sizeof(MemType) == 4 && sizeof(GraphOptimizationLevel) == 4);

using LoggingFunction = void (*)(void* param, LoggingLevel severity, char const* category, char const* log_id,
    char const* code_location, char const* message);

// Every slot is one function pointer. A `pad_N[k]` array covers slots N to N + k - 1, so the next
// member lands at N + k. For example, `pad_15[8]` covers slots 15 to 22, which puts
// `SetSessionGraphOptimizationLevel` at 23.
struct Api {
    Status* (*CreateStatus)(ErrorCode code, char const* message); // 0
    ErrorCode (*GetErrorCode)(Status const* status); // 1
    char const* (*GetErrorMessage)(Status const* status); // 2
    void* pad_3[1];
    Status* (*CreateEnvWithCustomLogger)(LoggingFunction function, void* param, LoggingLevel level, char const* log_id, Env** out); // 4
    void* pad_5[2];
    Status* (*CreateSession)(Env const* env, char const* model_path, SessionOptions const* options, Session** out); // 7
    Status* (*CreateSessionFromArray)(Env const* env, void const* model_data, std::size_t model_data_length,
        SessionOptions const* options, Session** out); // 8
    // `input_names` and `inputs` are parallel arrays of `input_count` entries; `output_names` and
    // `outputs` are parallel arrays of `output_count` entries.
    Status* (*Run)(Session* session, RunOptions const* run_options, char const* const* input_names, Value const* const* inputs,
        std::size_t input_count, char const* const* output_names, std::size_t output_count, Value** outputs); // 9
    Status* (*CreateSessionOptions)(SessionOptions** out); // 10
    Status* (*SetOptimizedModelFilePath)(SessionOptions* options, char const* path); // 11
    void* pad_12[2];
    Status* (*EnableProfiling)(SessionOptions* options, char const* file_prefix); // 14
    void* pad_15[8];
    Status* (*SetSessionGraphOptimizationLevel)(SessionOptions* options, GraphOptimizationLevel level); // 23
    Status* (*SetIntraOpNumThreads)(SessionOptions* options, int threads); // 24
    Status* (*SetInterOpNumThreads)(SessionOptions* options, int threads); // 25
    void* pad_26[4];
    Status* (*SessionGetInputCount)(Session const* session, std::size_t* out); // 30
    Status* (*SessionGetOutputCount)(Session const* session, std::size_t* out); // 31
    void* pad_32[1];
    Status* (*SessionGetInputTypeInfo)(Session const* session, std::size_t index, TypeInfo** out); // 33
    Status* (*SessionGetOutputTypeInfo)(Session const* session, std::size_t index, TypeInfo** out); // 34
    void* pad_35[1];
    // The name is allocated from `allocator` and goes back to it through `AllocatorFree`.
    Status* (*SessionGetInputName)(Session const* session, std::size_t index, Allocator* allocator, char** out); // 36
    Status* (*SessionGetOutputName)(Session const* session, std::size_t index, Allocator* allocator, char** out); // 37
    void* pad_38[11];
    Status* (*CreateTensorWithDataAsOrtValue)(MemoryInfo const* info, void* data, std::size_t data_bytes, std::int64_t const* shape,
        std::size_t shape_length, ElementType type, Value** out); // 49
    void* pad_50[1];
    Status* (*GetTensorMutableData)(Value* value, void** out); // 51
    void* pad_52[3];
    // The result is borrowed from the TypeInfo (never released); null when it is no tensor.
    Status* (*CastTypeInfoToTensorInfo)(TypeInfo const* info, TensorTypeAndShapeInfo const** out); // 55
    void* pad_56[4];
    Status* (*GetTensorElementType)(TensorTypeAndShapeInfo const* info, ElementType* out); // 60
    Status* (*GetDimensionsCount)(TensorTypeAndShapeInfo const* info, std::size_t* out); // 61
    Status* (*GetDimensions)(TensorTypeAndShapeInfo const* info, std::int64_t* dims, std::size_t count); // 62
    void* pad_63[1];
    Status* (*GetTensorShapeElementCount)(TensorTypeAndShapeInfo const* info, std::size_t* out); // 64
    Status* (*GetTensorTypeAndShape)(Value const* value, TensorTypeAndShapeInfo** out); // 65
    void* pad_66[3];
    Status* (*CreateCpuMemoryInfo)(AllocatorType type, MemType memory, MemoryInfo** out); // 69
    void* pad_70[6];
    Status* (*AllocatorFree)(Allocator* allocator, void* pointer); // 76
    void* pad_77[1];
    Status* (*GetAllocatorWithDefaultOptions)(Allocator** out); // 78
    // `pad_79[13]` covers slots 79 to 91, so the release functions start at 92.
    void* pad_79[13];
    void (*ReleaseEnv)(Env* env); // 92
    void (*ReleaseStatus)(Status* status); // 93
    void (*ReleaseMemoryInfo)(MemoryInfo* info); // 94
    void (*ReleaseSession)(Session* session); // 95
    void (*ReleaseValue)(Value* value); // 96
    void* pad_97[1];
    void (*ReleaseTypeInfo)(TypeInfo* info); // 98
    void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo* info); // 99
    void (*ReleaseSessionOptions)(SessionOptions* options); // 100
    void* pad_101[9];
    Status* (*SessionEndProfiling)(Session* session, Allocator* allocator, char** out); // 110
    void* pad_111[19];
    Status* (*AddSessionConfigEntry)(SessionOptions* options, char const* key, char const* value); // 130
    void* pad_131[13];
    Status* (*CreateAndRegisterAllocator)(Env* env, MemoryInfo const* info, ArenaCfg const* arena); // 144
    void* pad_145[12];
    void (*ReleaseArenaCfg)(ArenaCfg* arena); // 157
    void* pad_158[6];
    // `keys` and `values` are parallel arrays of `count` entries; the resulting config is passed
    // to `CreateAndRegisterAllocator` and freed with `ReleaseArenaCfg`.
    Status* (*CreateArenaCfgV2)(char const* const* keys, std::size_t const* values, std::size_t count, ArenaCfg** out); // 164
};

// `offsetof` divided by the pointer size gives a member's slot. A pad of the wrong length shifts
// every later member, so every later assertion fails; `#member` names the first one in the error.
#define VESTRIEL_ORT_SLOT(member, slot) static_assert(offsetof(Api, member) / sizeof(void*) == (slot), #member)
VESTRIEL_ORT_SLOT(CreateStatus, 0);
VESTRIEL_ORT_SLOT(GetErrorCode, 1);
VESTRIEL_ORT_SLOT(GetErrorMessage, 2);
VESTRIEL_ORT_SLOT(CreateEnvWithCustomLogger, 4);
VESTRIEL_ORT_SLOT(CreateSession, 7);
VESTRIEL_ORT_SLOT(CreateSessionFromArray, 8);
VESTRIEL_ORT_SLOT(Run, 9);
VESTRIEL_ORT_SLOT(CreateSessionOptions, 10);
VESTRIEL_ORT_SLOT(SetOptimizedModelFilePath, 11);
VESTRIEL_ORT_SLOT(EnableProfiling, 14);
VESTRIEL_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
VESTRIEL_ORT_SLOT(SetIntraOpNumThreads, 24);
VESTRIEL_ORT_SLOT(SetInterOpNumThreads, 25);
VESTRIEL_ORT_SLOT(SessionGetInputCount, 30);
VESTRIEL_ORT_SLOT(SessionGetOutputCount, 31);
VESTRIEL_ORT_SLOT(SessionGetInputTypeInfo, 33);
VESTRIEL_ORT_SLOT(SessionGetOutputTypeInfo, 34);
VESTRIEL_ORT_SLOT(SessionGetInputName, 36);
VESTRIEL_ORT_SLOT(SessionGetOutputName, 37);
VESTRIEL_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
VESTRIEL_ORT_SLOT(GetTensorMutableData, 51);
VESTRIEL_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
VESTRIEL_ORT_SLOT(GetTensorElementType, 60);
VESTRIEL_ORT_SLOT(GetDimensionsCount, 61);
VESTRIEL_ORT_SLOT(GetDimensions, 62);
VESTRIEL_ORT_SLOT(GetTensorShapeElementCount, 64);
VESTRIEL_ORT_SLOT(GetTensorTypeAndShape, 65);
VESTRIEL_ORT_SLOT(CreateCpuMemoryInfo, 69);
VESTRIEL_ORT_SLOT(AllocatorFree, 76);
VESTRIEL_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
VESTRIEL_ORT_SLOT(ReleaseEnv, 92);
VESTRIEL_ORT_SLOT(ReleaseStatus, 93);
VESTRIEL_ORT_SLOT(ReleaseMemoryInfo, 94);
VESTRIEL_ORT_SLOT(ReleaseSession, 95);
VESTRIEL_ORT_SLOT(ReleaseValue, 96);
VESTRIEL_ORT_SLOT(ReleaseTypeInfo, 98);
VESTRIEL_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
VESTRIEL_ORT_SLOT(ReleaseSessionOptions, 100);
VESTRIEL_ORT_SLOT(SessionEndProfiling, 110);
VESTRIEL_ORT_SLOT(AddSessionConfigEntry, 130);
VESTRIEL_ORT_SLOT(CreateAndRegisterAllocator, 144);
VESTRIEL_ORT_SLOT(ReleaseArenaCfg, 157);
VESTRIEL_ORT_SLOT(CreateArenaCfgV2, 164);
#undef VESTRIEL_ORT_SLOT

// The one table reached by name. `GetApi` returns the `Api` table for the version asked, and the
// runtime returns null when it lacks that version.
struct ApiBase {
    Api const* (*GetApi)(std::uint32_t version);
    char const* (*GetVersionString)();
};

// The version passed to `GetApi`; the slots above are laid out for it.
inline constexpr std::uint32_t kApiVersion = 23;

}

// C linkage keeps this symbol unmangled, so it links against the runtime by name; everything else
// is reached through the table it returns.
extern "C" platform::onnx::abi::ApiBase const* OrtGetApiBase() noexcept;
