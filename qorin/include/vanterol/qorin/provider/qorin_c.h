/* C entry points of the neural span proposer: arm it, check it, probe it and
 * release its model. They report only through their results and the status
 * text; none of them lets a failure escape. */
#ifndef VANTEROL_QORIN_QORIN_C_H_
#define VANTEROL_QORIN_QORIN_C_H_

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Arms from VANTEROL_QORIN_MODEL_DIR and VANTEROL_QORIN_VOCAB. */
bool vanterol_qorin_init(void);

/* Arms from a model directory (NUL-terminated UTF-8; may be null) holding
 * the weights and "vocab.trie". */
bool vanterol_qorin_init_from_dir(const char* dir);

/* Checks the configuration and weights without building the model; writes a
 * status line. */
void vanterol_qorin_preflight(void);

/* Loads the model now, replacing a loaded one; writes a status line. */
void vanterol_qorin_probe(void);

/* A new NUL-terminated copy of the status text, never null; the caller owns
 * it and gives it back with free(). */
char* vanterol_qorin_probe_result(void);

/* Drops the loaded model; the next proposal loads it again. */
void vanterol_qorin_release(void);

/* Why the last load by a proposal failed, as a new NUL-terminated text the
 * caller gives back with free(); empty when none failed. Never null. */
char* vanterol_qorin_load_failure(void);

/* Sends each warning of the proposer to `log` as one line, on the thread that
 * warns; `context` is passed through. A null `log` stops it. */
void vanterol_qorin_set_log(void (*log)(void* context, const char* line), void* context);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VANTEROL_QORIN_QORIN_C_H_ */
