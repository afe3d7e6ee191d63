/* OXLO_API marks the calls liboxlo exports. The library is compiled with
 * hidden visibility, so that what a public header does not mark stays
 * inside it. */
#ifndef OXLO_EXPORT_H
#define OXLO_EXPORT_H

#if defined(__GNUC__)
#define OXLO_API __attribute__((visibility("default")))
#else
#define OXLO_API
#endif

#endif
