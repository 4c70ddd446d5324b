/* The C interface between the input-method process and the engine's adapter
 * objects. Both sides are built from this one header: the engine library
 * implements the functions, the front end calls them and, before its first
 * call, compares the contract version and one checksum per function with the
 * values it was built with, so a front end is never combined with a stale
 * engine library.
 *
 * Ownership: every VanterolBuffer is allocated and freed by the engine. A
 * buffer passed as an argument is consumed by the callee; a returned buffer
 * belongs to the caller until it hands it back with
 * vanterol_macos_imk_buffer_free. A handle carries one reference to an
 * adapter object; every operation consumes the reference it is given, so the
 * caller clones the handle before each call. */
#ifndef VANTEROL_MACOS_IMK_BRIDGE_H
#define VANTEROL_MACOS_IMK_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Engine-owned bytes. The empty buffer is {0, 0, NULL}. */
typedef struct VanterolBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} VanterolBuffer;

/* Bytes that stay owned by the caller. */
typedef struct VanterolBorrowedBytes {
  int32_t len;
  const uint8_t* data;
} VanterolBorrowedBytes;

/* The caller sets code 0 and the empty buffer before every call. */
typedef struct VanterolCallStatus {
  int8_t code;
  VanterolBuffer error_buf;
} VanterolCallStatus;

enum {
  VANTEROL_CALL_SUCCESS = 0,
  /* error_buf holds an encoded declared error (no operation declares one) */
  VANTEROL_CALL_ERROR = 1,
  /* error_buf holds the failure's message as UTF-8 */
  VANTEROL_CALL_UNEXPECTED_ERROR = 2,
  VANTEROL_CALL_CANCELLED = 3
};

/* The generation of this calling convention (buffers, status, handles). */
#define VANTEROL_MACOS_IMK_CONTRACT_VERSION 1u

/* The canonical form of the one record that every operation returns, in
 * encoding order; it takes part in every operation's checksum. */
#define VANTEROL_MACOS_IMK_RENDER_STATE_SCHEMA                                            \
  "MacosRenderState{candidates:[string],candidate_display:[MacosCandidateDisplayEntry{"  \
  "output:string,recommended:bool,roman_hints:[string],from_model:bool,"               \
  "lexicon_verified:bool}],selected_index:u64?,preedit:string,segments:["              \
  "MacosSegmentEntry{output:string,input:string,focused:bool}],"                       \
  "focused_segment_index:u64?,commit_text:string?,segment_edit_active:bool,"           \
  "segment_edit_index:u64?,is_ready:bool,consumed:bool,preedit_changed:bool,"          \
  "surface_mode:MacosSurfaceMode{Flat,Phrase,Segment}}"

/* Canonical signatures, one per function of the interface definition. */
#define VANTEROL_MACOS_IMK_SIG_NEW "MacosIMKSession.new()->MacosIMKSession"
#define VANTEROL_MACOS_IMK_SIG_ACTIVATE "MacosIMKSession.activate()->MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_CANCEL_COMPOSITION \
  "MacosIMKSession.cancel_composition()->MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_DEACTIVATE "MacosIMKSession.deactivate()->MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_HANDLE_EVENT                                            \
  "MacosIMKSession.handle_event(keyval:u32,mac_keycode:u16,modifier_flags:u32)->" \
  "MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_REFINE_COMPOSITION \
  "MacosIMKSession.refine_composition(raw_preedit:string)->MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_REFINE_VISIBLE "MacosIMKSession.refine_visible()->MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_REFRESH_SEGMENTED_PREVIEW \
  "MacosIMKSession.refresh_segmented_preview(raw_preedit:string)->MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_SET_CURSOR_LOCATION                              \
  "MacosIMKSession.set_cursor_location(x:i32,y:i32,width:i32,height:i32)->" \
  "MacosRenderState"
#define VANTEROL_MACOS_IMK_SIG_TOGGLE_INPUT_MODE \
  "MacosIMKSession.toggle_input_mode()->MacosRenderState"

/* Interface identity. */
uint32_t vanterol_macos_imk_contract_version(void);
uint16_t vanterol_macos_imk_checksum_new(void);
uint16_t vanterol_macos_imk_checksum_activate(void);
uint16_t vanterol_macos_imk_checksum_cancel_composition(void);
uint16_t vanterol_macos_imk_checksum_deactivate(void);
uint16_t vanterol_macos_imk_checksum_handle_event(void);
uint16_t vanterol_macos_imk_checksum_refine_composition(void);
uint16_t vanterol_macos_imk_checksum_refine_visible(void);
uint16_t vanterol_macos_imk_checksum_refresh_segmented_preview(void);
uint16_t vanterol_macos_imk_checksum_set_cursor_location(void);
uint16_t vanterol_macos_imk_checksum_toggle_input_mode(void);

/* Handles. `new` answers 0 when the adapter object cannot be created. */
uint64_t vanterol_macos_imk_session_new(VanterolCallStatus* status);
uint64_t vanterol_macos_imk_session_clone(uint64_t handle, VanterolCallStatus* status);
void vanterol_macos_imk_session_free(uint64_t handle, VanterolCallStatus* status);

/* The nine operations; each consumes `handle`'s reference and answers one
 * encoded render state (the empty buffer when the call failed). */
VanterolBuffer vanterol_macos_imk_session_activate(uint64_t handle, VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_cancel_composition(uint64_t handle,
                                                             VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_deactivate(uint64_t handle, VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_handle_event(uint64_t handle, uint32_t keyval,
                                                       uint16_t mac_keycode,
                                                       uint32_t modifier_flags,
                                                       VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_refine_composition(uint64_t handle,
                                                             VanterolBuffer raw_preedit,
                                                             VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_refine_visible(uint64_t handle,
                                                         VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_refresh_segmented_preview(uint64_t handle,
                                                                    VanterolBuffer raw_preedit,
                                                                    VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_set_cursor_location(uint64_t handle, int32_t x,
                                                              int32_t y, int32_t width,
                                                              int32_t height,
                                                              VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_session_toggle_input_mode(uint64_t handle,
                                                            VanterolCallStatus* status);

/* Buffers. */
VanterolBuffer vanterol_macos_imk_buffer_from_bytes(VanterolBorrowedBytes bytes,
                                                    VanterolCallStatus* status);
void vanterol_macos_imk_buffer_free(VanterolBuffer buffer, VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_buffer_alloc(uint64_t size, VanterolCallStatus* status);
VanterolBuffer vanterol_macos_imk_buffer_reserve(VanterolBuffer buffer, uint64_t additional,
                                                 VanterolCallStatus* status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VANTEROL_MACOS_IMK_BRIDGE_H */
