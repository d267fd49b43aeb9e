/*
 * zef_module.h - the boundary between a host program and a zef service
 * module such as libtov.so.
 *
 * A host loads the module (dlopen), calls its only export ZEFStartup with a
 * descriptor record, and from then on talks to it through two message
 * functions of one type: the module's (returned in the descriptor) and the
 * host's own (handed over in the descriptor).
 *
 * Host lifecycle:
 *   ZEFStartup(&descriptor, 0)            descriptor.flags must have 0x2
 *   "internal.put-config" (optional, any number, before init)
 *   "internal.logm"       (optional, before init)
 *   "internal.init", "internal.start"
 *   "internal.pulse" periodically (once a second), connection messages
 *   "internal.pre-stop" and/or "internal.stop", then "internal.fini"
 * After "internal.fini" returns, no thread of the module runs and the host
 * may dlclose it.
 *
 * Usable from C and C++. All integers of the records are little-endian.
 */
#ifndef ZEF_ZEF_MODULE_H
#define ZEF_ZEF_MODULE_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The message functions use __stdcall where that convention exists (32-bit
 * x86) and the platform's C convention everywhere else. */
#if defined(__i386__) || defined(_M_IX86)
#define ZEF_CALL __attribute__((stdcall))
#else
#define ZEF_CALL
#endif

/* ------------------------------------------------------------------------ */
/* Memory_Block: the byte buffer record of message arguments.
 *
 * Invariants: start == block; start <= end <= start + capacity. Data length
 * is end - start. A block is owned when it was allocated with malloc by
 * whoever set owned; the owner releases it with free. A block over caller
 * memory (owned == 0) is never freed or resized: growing it replaces it with
 * an owned copy. Neither side keeps the other's pointers after a call. */
typedef struct Memory_Block {
  char* block;
  int32_t capacity;
  char* start;
  char* end;
  uint8_t owned;
} Memory_Block;

/* Appends n bytes to a reply buffer, replacing its storage by a larger
 * malloc'd block (last byte zeroed) when they do not fit. Returns 0, or -1
 * when memory is exhausted or the size would exceed 2^31 - 1 (nothing is
 * appended then). */
static inline int zef_memory_block_append(Memory_Block* mb, const void* bytes, size_t n) {
  size_t length = (size_t)(mb->end - mb->start);
  if (n == 0) return 0;
  if (n > (size_t)INT32_MAX - length) return -1;
  if (length + n > (size_t)mb->capacity) {
    size_t capacity = (size_t)mb->capacity + (size_t)mb->capacity / 2;
    char* memory;
    if (capacity < length + n) capacity = length + n;
    if (capacity > (size_t)INT32_MAX) capacity = (size_t)INT32_MAX;
    memory = (char*)malloc(capacity);
    if (memory == NULL) return -1;
    memory[capacity - 1] = '\0';
    if (length > 0) memcpy(memory, mb->start, length);
    if (mb->owned) free(mb->block);
    mb->block = mb->start = memory;
    mb->end = memory + length;
    mb->capacity = (int32_t)capacity;
    mb->owned = 1;
  }
  memmove(mb->end, bytes, n);
  mb->end += n;
  return 0;
}

/* ------------------------------------------------------------------------ */
/* Message_Callback: the one function type of both directions.
 *   name    NUL-terminated message name; compared exactly, case-sensitively
 *   data    input Memory_Block, or another pointer the message defines, or NULL
 *   out     output Memory_Block, or another pointer the message defines, or NULL
 *   arg     integer or pointer, defined by the message
 *   handle  integer or pointer, defined by the message (a connection)
 * Calls from the module come from its pool threads, several at once: a host
 * function must be thread-safe. */
typedef int32_t(ZEF_CALL* Message_Callback)(const char* name, void* data, void* out, intptr_t arg,
                                            intptr_t handle);

/* ------------------------------------------------------------------------ */
/* Module_Descriptor: filled by ZEFStartup. The host owns it; the module
 * writes only the fields below and leaves every other byte alone. Offsets of
 * the pointer fields depend on the pointer width (4 or 8 bytes). */
#define ZEF_DESC_VERSION_MAJOR 0 /* u16, out: 3 */
#define ZEF_DESC_VERSION_MINOR 2 /* u16, out: 2 */
#define ZEF_DESC_VERSION_PATCH 4 /* u16, out: 0 */
#define ZEF_DESC_VERSION_BUILD 6 /* u16, out: 7201 */
#define ZEF_DESC_LIMIT_A 8       /* u32, out: 50000 */
#define ZEF_DESC_PRODUCT 12      /* char[32], out: "zef" */
#define ZEF_DESC_MODULE_NAME 44  /* char[32], out: "tov" */
#define ZEF_DESC_DESCRIPTION 76  /* char[256], out: "tov service" */
#define ZEF_DESC_HOST_AREA 332   /* 544 bytes the host may use freely */
#define ZEF_DESC_HOST_AREA_SIZE 544
#define ZEF_DESC_LIMIT_B 876  /* u32, out: 50000 */
#define ZEF_DESC_FLAGS 880    /* u32, in: capability bits; out: flags & 0x2 */
#define ZEF_DESC_CALLBACK 884 /* pointer, out: the module's function or NULL */
#define ZEF_DESC_HOST_CALLBACK(pointer_width) (884 + (pointer_width)) /* pointer, in */
#define ZEF_DESC_SIZE(pointer_width) (884 + 2 * (pointer_width))

/* The host's capability bit: it drives the module through its callback.
 * Without it the module hands back a NULL callback. */
#define ZEF_FLAG_HOST_DRIVES 0x2u

#pragma pack(push, 1)
/* The record for the native pointer width. */
typedef struct Module_Descriptor {
  uint16_t version_major;
  uint16_t version_minor;
  uint16_t version_patch;
  uint16_t version_build;
  uint32_t limit_a;
  char product[32];
  char module_name[32];
  char description[256];
  unsigned char host_area[ZEF_DESC_HOST_AREA_SIZE];
  uint32_t limit_b;
  uint32_t flags;
  Message_Callback callback;
  Message_Callback host_callback;
} Module_Descriptor;
#pragma pack(pop)

#ifdef __cplusplus
#define ZEF_STATIC_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZEF_STATIC_ASSERT _Static_assert
#else
/* C99 has no static assertion (only some C libraries lend one): an array
   of negative size stops the build instead. */
#define ZEF_ASSERT_NAME2(line) zef_layout_check_##line
#define ZEF_ASSERT_NAME(line) ZEF_ASSERT_NAME2(line)
#define ZEF_STATIC_ASSERT(condition, message) \
  typedef char ZEF_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, version_build) == ZEF_DESC_VERSION_BUILD, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, limit_a) == ZEF_DESC_LIMIT_A, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, product) == ZEF_DESC_PRODUCT, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, module_name) == ZEF_DESC_MODULE_NAME, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, description) == ZEF_DESC_DESCRIPTION, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, host_area) == ZEF_DESC_HOST_AREA, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, limit_b) == ZEF_DESC_LIMIT_B, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, flags) == ZEF_DESC_FLAGS, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, callback) == ZEF_DESC_CALLBACK, "layout");
ZEF_STATIC_ASSERT(offsetof(Module_Descriptor, host_callback) ==
                      ZEF_DESC_HOST_CALLBACK(sizeof(void*)),
                  "layout");
ZEF_STATIC_ASSERT(sizeof(Module_Descriptor) == ZEF_DESC_SIZE(sizeof(void*)), "layout");

/* The export. Fills the descriptor for interface version 0 (any version of 0
 * or below), keeps descriptor->host_callback, and returns 0. Returns -1 and
 * touches nothing for a version of 1 or more or a NULL descriptor. */
typedef int32_t(ZEF_CALL* ZEF_Startup_Function)(Module_Descriptor* descriptor, int32_t version);
int32_t ZEF_CALL ZEFStartup(Module_Descriptor* descriptor, int32_t version);
#define ZEF_STARTUP_SYMBOL "ZEFStartup"

/* ------------------------------------------------------------------------ */
/* Host -> module. Every message not listed, and every message whose required
 * argument is missing (0 or NULL), returns 0 without effect. */

/* No arguments. Result: 0 or a negative error (-1 wrong state, configuration
 * or pool; -2 service network; -3 protocol). */
#define ZEF_MSG_INIT "internal.init"
/* No arguments. 0, or -1 (pool), -2 (service network). */
#define ZEF_MSG_START "internal.start"
/* No arguments. Refreshes the heartbeat while running. 0. */
#define ZEF_MSG_PULSE "internal.pulse"
/* No arguments; both stop the service. 0 (a repeated stop is a no-op). */
#define ZEF_MSG_PRE_STOP "internal.pre-stop"
#define ZEF_MSG_STOP "internal.stop"
/* No arguments. Finalises the network and protocol modules. 0. */
#define ZEF_MSG_FINI "internal.fini"
/* data = Memory_Block with the bytes; handle = connection identifier;
 * arg = raw flag (0: the bytes travel wrapped in a peer text packet).
 * 0 sent, -1 no such connection. */
#define ZEF_MSG_SEND "internal.send"
/* handle = connection identifier (non-zero). Keeps the connection object
 * alive until unlocked. 0, or -1 when no such connection. */
#define ZEF_MSG_LOCK_HANDLER "internal.lock-handler"
/* handle = connection identifier (non-zero). 0. */
#define ZEF_MSG_UNLOCK_HANDLER "internal.unlock-handler"
/* arg = pointer to the host's Log_Manager (non-NULL), which must outlive
 * the module; send before init. 0. */
#define ZEF_MSG_LOGM "internal.logm"
/* out = Memory_Block (non-NULL) receiving the settings as
 * <cf><param name='...' value='...'/>...</cf>; arg = format (0 or 1: XML).
 * 0, or -1 for another format. */
#define ZEF_MSG_GET_CONFIG "internal.get-config"
/* data = Memory_Block (non-NULL, non-empty) with a <cf> document; params
 * naming known keys set them. Always 0. */
#define ZEF_MSG_PUT_CONFIG "internal.put-config"

/* ------------------------------------------------------------------------ */
/* Module -> host. handle is always the connection object. Calls arrive on
 * the module's pool threads. */

/* arg = decoded adapter argument (text). Result unused. */
#define ZEF_HOST_SHOWGUI "service-name.zef.showgui"
/* arg = the whole adapter message (text). Result unused. */
#define ZEF_HOST_NOTIFY "service-name.zefacc.notify"
/* data = request payload; out = reply buffer (20480 bytes allocated by the
 * module); arg = 0. A result of 0 or more with a non-empty reply sends the
 * reply back to the client. */
#define ZEF_HOST_SERVICE_FIND "service-find.xml"
/* arg = URL (text). Above 0: the module asks for the box file. */
#define ZEF_HOST_BOX_FILE_EXIST "service-name.box.file-exist"
/* arg = URL (text). The host answers the client itself. */
#define ZEF_HOST_GET_BOX_FILE "service-name.mediaserver.getboxfile"
/* data = remote address; out = reply buffer; arg = the request object.
 * The host answers. */
#define ZEF_HOST_HCI_MESSAGE "service-name.hci.message"
/* data = request body; out = reply buffer; arg = the request object. Above
 * 100: the host answers; below 0: the module redirects; otherwise the reply
 * is sent. */
#define ZEF_HOST_URL_REQUEST "service-name.mediaserver.url-request"
/* No arguments but the connection. Result unused. */
#define ZEF_HOST_CONNECTION_CLOSE "service-name.broadcast.connection-close"
/* Commands: the message name is the value of the request's "op" query
 * parameter; data = request body; out = reply buffer; arg = the "context"
 * parameter (text). Above 0 with an empty reply: the host answers; otherwise
 * the reply is sent. */

#ifdef __cplusplus
}
#endif

#endif /* ZEF_ZEF_MODULE_H */
