/* vkt: version query. */
#ifndef VKT_CORE_H
#define VKT_CORE_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the library's constant version record: 1.1.10.10, target code "m6",
 * name "vktjm6", version text "v1.1 gold", build date "Aug  8 2001".
 * Every call returns the same pointer; the record is read-only and lives as
 * long as the library is loaded. Callable at any time from any thread. */
VKT_API const vktjLibVersion* vktjGetLibVersion(void);

#ifdef __cplusplus
}
#endif

#endif
