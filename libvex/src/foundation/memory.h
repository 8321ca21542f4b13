// Traced heap allocation: a failure is traced (MEMORY_DEBUG) with the
// caller's source file and line, and comes back as null. A size of 0 is
// treated as 32 (a count of 0 as 1). `essential` marks the library's own
// bookkeeping allocations.
#pragma once

#include <cstddef>

namespace vex {

void* _vexaMem_Malloc_traced(size_t size, int essential, const char* file, int line);
void* _vexaMem_Calloc_traced(size_t count, size_t size, int essential, const char* file, int line);
void* _vexaMem_Realloc_traced(void* pointer, size_t size, int essential, const char* file, int line);
char* _vexaMem_Strdup_traced(const char* text, int essential, const char* file, int line);
void _vexaMem_Free_traced(void* pointer, const char* file, int line);

}  // namespace vex

#define vexaMem_Malloc(size) ::vex::_vexaMem_Malloc_traced((size), 0, __FILE__, __LINE__)
#define vexaMem_Calloc(count, size) ::vex::_vexaMem_Calloc_traced((count), (size), 0, __FILE__, __LINE__)
#define vexaMem_Realloc(pointer, size) ::vex::_vexaMem_Realloc_traced((pointer), (size), 0, __FILE__, __LINE__)
#define vexaMem_Strdup(text) ::vex::_vexaMem_Strdup_traced((text), 0, __FILE__, __LINE__)
#define vexaMem_Free(pointer) ::vex::_vexaMem_Free_traced((pointer), __FILE__, __LINE__)
