/* skyloom_core: the C interface that the UI loads.
 *
 * A call is a function id plus an argument buffer holding the encoded arguments. Buffers come from
 * skyloom_rt_alloc and belong to the library from the moment they are handed to a dispatcher.
 * Results arrive on Dart ports as external typed data of unsigned bytes (dispatch_primary), or are
 * returned by value (dispatch_sync) and freed with skyloom_rt_free_sync_result.
 */
#ifndef SKYLOOM_CORE_H_
#define SKYLOOM_CORE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(SKYLOOM_CORE_BUILD)
#define SKY_EXPORT __declspec(dllexport)
#else
#define SKY_EXPORT __declspec(dllimport)
#endif
#else
#define SKY_EXPORT __attribute__((visibility("default")))
#endif

/* ---- The Dart native API's message layout (x86-64; the same on Windows and Linux). ---- */

typedef int64_t Dart_Port;

typedef enum {
  Dart_CObject_kNull = 0,
  Dart_CObject_kBool,
  Dart_CObject_kInt32,
  Dart_CObject_kInt64,
  Dart_CObject_kDouble,
  Dart_CObject_kString,
  Dart_CObject_kArray,
  Dart_CObject_kTypedData,
  Dart_CObject_kExternalTypedData,
  Dart_CObject_kSendPort,
  Dart_CObject_kCapability,
  Dart_CObject_kNativePointer,
  Dart_CObject_kUnsupported,
  Dart_CObject_kUnmodifiableExternalTypedData,
  Dart_CObject_kNumberOfTypes
} Dart_CObject_Type;

typedef enum {
  Dart_TypedData_kByteData = 0,
  Dart_TypedData_kInt8,
  Dart_TypedData_kUint8,
  Dart_TypedData_kUint8Clamped,
  Dart_TypedData_kInt16,
  Dart_TypedData_kUint16,
  Dart_TypedData_kInt32,
  Dart_TypedData_kUint32,
  Dart_TypedData_kInt64,
  Dart_TypedData_kUint64,
  Dart_TypedData_kFloat32,
  Dart_TypedData_kFloat64,
  Dart_TypedData_kInt32x4,
  Dart_TypedData_kFloat32x4,
  Dart_TypedData_kFloat64x2,
  Dart_TypedData_kInvalid
} Dart_TypedData_Type;

typedef void (*Dart_HandleFinalizer)(void* isolate_callback_data, void* peer);

typedef struct _Dart_CObject {
  Dart_CObject_Type type;
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    const char* as_string;
    struct {
      Dart_Port id;
      Dart_Port origin_id;
    } as_send_port;
    struct {
      int64_t id;
    } as_capability;
    struct {
      intptr_t length;
      struct _Dart_CObject** values;
    } as_array;
    struct {
      Dart_TypedData_Type type;
      intptr_t length;
      const uint8_t* values;
    } as_typed_data;
    struct {
      Dart_TypedData_Type type;
      intptr_t length;
      uint8_t* data;
      void* peer;
      Dart_HandleFinalizer callback;
    } as_external_typed_data;
    struct {
      intptr_t ptr;
      intptr_t size;
      Dart_HandleFinalizer callback;
    } as_native_pointer;
  } value;
} Dart_CObject;

/* Dart_PostCObject: true when the message was posted; the UI runtime then owns its bytes. */
typedef bool (*Dart_PostCObject_Type)(Dart_Port port, Dart_CObject* message);

/* The data the Dart runtime hands over for dynamic linking of its native API. */
typedef struct {
  const char* name;
  void (*function)(void);
} DartApiEntry;

typedef struct {
  const int major;
  const int minor;
  const DartApiEntry* const functions; /* ended by an entry whose name is NULL */
} DartApi;

/* ---- Buffers ---- */

/* An argument buffer or a synchronous result: pointer and length in bytes. */
typedef struct {
  uint8_t* ptr;
  int32_t len;
} SkyBuffer;

/* ---- The API ---- */

SKY_EXPORT void dispatch_primary(int32_t func_id, Dart_Port port, uint8_t* ptr, int32_t buf_len,
                                 int32_t data_len);
SKY_EXPORT SkyBuffer dispatch_sync(int32_t func_id, uint8_t* ptr, int32_t buf_len,
                                   int32_t data_len);
SKY_EXPORT int32_t api_content_hash(void);
SKY_EXPORT void deliver_callback_output(int32_t call_id, uint8_t* ptr, int32_t buf_len,
                                        int32_t data_len);

/* ---- Opaque objects ----
 *
 * The UI holds native objects by id. Each id received in a result carries one reference; retain
 * adds one, release drops one, and the object goes when the last reference and the last call on it
 * are gone. An id sent as an argument carries one reference that the call consumes. */

SKY_EXPORT void opaque_retain_GlassesService(uint64_t id);
SKY_EXPORT void opaque_release_GlassesService(uint64_t id);
SKY_EXPORT void opaque_retain_FramegrabService(uint64_t id);
SKY_EXPORT void opaque_release_FramegrabService(uint64_t id);
SKY_EXPORT void opaque_retain_SocketService(uint64_t id);
SKY_EXPORT void opaque_release_SocketService(uint64_t id);
SKY_EXPORT void opaque_retain_VigemService(uint64_t id);
SKY_EXPORT void opaque_release_VigemService(uint64_t id);
SKY_EXPORT void opaque_retain_VirtualDisplay(uint64_t id);
SKY_EXPORT void opaque_release_VirtualDisplay(uint64_t id);
SKY_EXPORT void opaque_retain_ImuConfigPersistent(uint64_t id);
SKY_EXPORT void opaque_release_ImuConfigPersistent(uint64_t id);
SKY_EXPORT void opaque_retain_ArSpaceDisplaySetupManager(uint64_t id);
SKY_EXPORT void opaque_release_ArSpaceDisplaySetupManager(uint64_t id);
SKY_EXPORT void opaque_retain_ArDisplaySetupState(uint64_t id);
SKY_EXPORT void opaque_release_ArDisplaySetupState(uint64_t id);

/* ---- The bridge runtime ---- */

SKY_EXPORT SkyBuffer skyloom_rt_alloc(int32_t len);
SKY_EXPORT SkyBuffer skyloom_rt_resize(uint8_t* ptr, int32_t old_len, int32_t new_len);
SKY_EXPORT void skyloom_rt_free(uint8_t* ptr, int32_t len);
SKY_EXPORT void skyloom_rt_free_sync_result(SkyBuffer result);
SKY_EXPORT void skyloom_rt_store_dart_post_cobject(Dart_PostCObject_Type post);
/* 0 on success, -1 when the data is missing or its major version is not 2. */
SKY_EXPORT intptr_t skyloom_rt_init_dart_api_dl(void* data);
typedef void (*SkyShutdownCallback)(void);
SKY_EXPORT SkyShutdownCallback skyloom_rt_new_shutdown_callback(void);

/* Finalisers of posted typed data, one per element type; the UI runtime calls them through the
 * pointer that comes with each posted array. */
SKY_EXPORT void skyloom_rt_finalize_u8(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_i8(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_u16(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_i16(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_u32(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_i32(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_u64(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_i64(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_f32(void* isolate_callback_data, void* peer);
SKY_EXPORT void skyloom_rt_finalize_f64(void* isolate_callback_data, void* peer);

#define SKYLOOM_API_CONTENT_HASH 1163932678

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(Dart_CObject) == 48, "Dart_CObject layout");
static_assert(offsetof(Dart_CObject, value) == 8, "Dart_CObject layout");
static_assert(offsetof(Dart_CObject, value.as_external_typed_data.type) == 8, "layout");
static_assert(offsetof(Dart_CObject, value.as_external_typed_data.length) == 16, "layout");
static_assert(offsetof(Dart_CObject, value.as_external_typed_data.data) == 24, "layout");
static_assert(offsetof(Dart_CObject, value.as_external_typed_data.peer) == 32, "layout");
static_assert(offsetof(Dart_CObject, value.as_external_typed_data.callback) == 40, "layout");
static_assert(offsetof(Dart_CObject, value.as_typed_data.length) == 16, "layout");
static_assert(offsetof(Dart_CObject, value.as_typed_data.values) == 24, "layout");
static_assert(sizeof(DartApiEntry) == 16 && sizeof(DartApi) == 16, "DartApi layout");
static_assert(offsetof(DartApi, functions) == 8, "DartApi layout");
static_assert(sizeof(SkyBuffer) == 16 && offsetof(SkyBuffer, len) == 8, "SkyBuffer layout");
static_assert(Dart_CObject_kExternalTypedData == 8 && Dart_CObject_kTypedData == 7, "kinds");
static_assert(Dart_TypedData_kUint8 == 2, "element types");
#endif

#endif /* SKYLOOM_CORE_H_ */
