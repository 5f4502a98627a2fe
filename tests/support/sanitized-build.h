#pragma once

// DV_SANITIZED is 1 in a build under the address or thread checker, whose
// shadow memory and slower runs put figures such as a peak resident set
// out of reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DV_SANITIZED 1
#endif
#endif
