#include "app/library_search.h"

namespace corvane {

// An empty body: on Linux the call changes nothing about library loading.
void LimitLibrarySearchToSystemFolder() {}

}  // namespace corvane
