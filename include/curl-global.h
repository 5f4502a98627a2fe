#pragma once

#include <curl/curl.h>

// libcurl's process-wide set-up, made once by each program's main before
// any thread starts: curl_global_init must not run beside other threads,
// and the implicit one of a first curl_easy_init would run on whichever
// thread asks first. False when libcurl cannot start; its handles then
// fail one by one. The clean-up is the program's to place after the last
// thread that uses libcurl has ended, or the process's end.
inline bool InitCurlGlobal()
{
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}
