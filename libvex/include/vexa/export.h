/** @file
 * The export marker of the library's public functions.
 *
 * The library is built with hidden symbol visibility: only functions whose
 * declaration carries ::VEXA_API are exported from `libvex.so`, so an
 * application can never come to depend on an internal symbol by accident.
 */
#ifndef VEXA_EXPORT_H
#define VEXA_EXPORT_H

/** Marks a public function of the library: exported from the shared library.
 *
 * Applications never need to write it; it is part of every declaration in
 * these headers. It expands to nothing on compilers without symbol
 * visibility. */
#if defined(__GNUC__) || defined(__clang__)
#define VEXA_API __attribute__((visibility("default")))
#else
#define VEXA_API
#endif

#endif
