#pragma once

#include <glib-object.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/iconoverlay/linux/plugin/test-file-info.h"

// The file manager's side of the extension, as far as the tests need it:
// a GTypeModule of its own that loads the built extension module with
// g_module_open and registers its type, instances of that type made and
// dropped as the file manager does, info requests with real closures, and
// the main context iterated on the test's thread.
namespace host {

// Loads the module at path once per process; false (with the reason) when
// it cannot.
bool LoadModule(const std::string& path, std::string& error);

// One extension instance: made by the constructor, which loads emblem-plugin
// from the user's home folder when it is there, and finalised by the
// destructor.
class Extension {
public:
    Extension();
    ~Extension();
    Extension(const Extension&) = delete;
    Extension& operator=(const Extension&) = delete;

    GObject* object() const { return m_object; }

    // What one update_file_info call gave: the result, and how often the
    // completion closure ran since.
    struct Request {
        NautilusOperationResult result = NAUTILUS_OPERATION_FAILED;
        NautilusOperationHandle* handle = nullptr;
        int completions = 0;
    };
    // Asks for the file's info; the caller keeps request alive until it
    // completed.
    void Update(TestFileInfo* file, Request& request);
    void Cancel(Request& request);
    // The menu items for the files.
    GList* FileItems(GList* files);

private:
    GObject* m_object;
};

// Runs the main context's pending callbacks until cond holds or limit
// passes.
template <typename Cond>
bool Iterate(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        g_usleep(5000);
    }
}

// Runs the callbacks due now and for the next span.
void Drain(std::chrono::milliseconds span = std::chrono::milliseconds(0));

// Answers the re-asks the extension queues as time-outs, as the file manager
// does: waits for arrived() (30 s at most), then calls answer(), which makes
// the request again; ends once an answer queues no further time-out, or
// after limit re-asks. Gives the time-outs asked for since the recorder
// (tests/support/timeout-recorder.h) was last cleared.
std::vector<guint> AnswerReAsks(const std::function<bool()>& arrived, const std::function<void()>& answer,
                                size_t limit = 8);

} // namespace host
