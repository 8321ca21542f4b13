/** @file
 * The version of this library release.
 *
 * These macros give the version of the `libvex` release an application was
 * compiled against: the same numbers as its package version (`pkg-config
 * --modversion vexa`, `find_package(vexa)`), and the major number is the one
 * in the shared library's soname (`libvex.so.<major>`). A change of the major
 * number means the interface changed in a way that needs a rebuild.
 *
 * vexa_Version() reports something else: the version of the product interface
 * the library speaks for (the text "4.4.1"), which the library reports to
 * programs unchanged from release to release.
 */
#ifndef VEXA_VERSION_H
#define VEXA_VERSION_H

/** Major version of this release; also the soname's number. */
#define VEXA_VERSION_MAJOR 0
/** Minor version of this release: additions that keep the interface compatible. */
#define VEXA_VERSION_MINOR 1
/** Patch version of this release: fixes only. */
#define VEXA_VERSION_PATCH 0
/** The release version as text, "MAJOR.MINOR.PATCH". */
#define VEXA_VERSION_STRING "0.1.0"

#endif
