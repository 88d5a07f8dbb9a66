/*
 * Compares two creation times; a zero on either side answers false.
 */
#include "runtime/client_watch.h"

bool client_id_reused(uint64_t client_created, uint64_t own_created) {
    if (client_created == 0 || own_created == 0) return false;
    return client_created > own_created;
}
