#ifndef FLUTTER_EXPORT_H_
#define FLUTTER_EXPORT_H_
// Linkage of the embedding's C functions: exported by the embedding library itself, imported by
// everything built against it.

#ifndef FLUTTER_EXPORT
#if defined(FLUTTER_DESKTOP_LIBRARY)
#if defined(_WIN32)
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define FLUTTER_EXPORT __declspec(dllimport)
#else
#define FLUTTER_EXPORT
#endif
#endif
#endif

#endif  // FLUTTER_EXPORT_H_
