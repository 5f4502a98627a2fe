#pragma once

#include <cstdint>

#include "client/core/filters/filter-context.h"
#include "client/event/event.h"
#include "ustring/ustring.h"

// The two questions every part of the daemon asks before it synchronises a
// path. 0 lets the path through; anything else is the blocking code.
//
// The forms taking an event context read only the accessors every worker
// context offers (GetEvent, GetPath, GetFullPath, GetLocalWatch and the
// session's lists), so this library needs nothing of the worker itself.
class FilterHelper {
public:
    // The path lies in the client's own folder under the home directory.
    static constexpr int FILTER_WORKING_FOLDER = -(10 * 256 + 3);

    // Too long a full path (-266), the client's folder (-2563), or a code of
    // the process's system filter.
    static int TestSystemFilter(FilterContext& context);
    // Refused by the white list (-262), or a code of the black list or of a
    // server profile, in that order of testing.
    static int TestCommonFilter(FilterContext& context);

    template <typename EventContextT>
    static int TestSystemFilter(EventContextT& context)
    {
        FilterContext filter = FromEventContext(context);
        return TestSystemFilter(filter);
    }
    template <typename EventContextT>
    static int TestCommonFilter(EventContextT& context)
    {
        FilterContext filter = FromEventContext(context);
        return TestCommonFilter(filter);
    }

    // The filter context of an event context's path, with its session's
    // folder and lists.
    template <typename EventContextT>
    static FilterContext FromEventContext(EventContextT& context)
    {
        FilterContext filter((context.GetEvent().m_mode & Event::F_DIR) != 0, context.GetPath(),
                             context.GetFullPath());
        filter.SetLocalWatch(context.GetLocalWatch());
        filter.SetWhiteList(AsPointer(context.GetWhiteList()));
        filter.SetBlackList(AsPointer(context.GetBlackList()));
        filter.SetProfileSet(AsPointer(context.ServerBlackLists()));
        return filter;
    }

    // 0 allowed, -1 refused; "" and "/" pass.
    static int TestFile(WhiteListCpp& list, const ustring& path);
    // The full-path length test, then the path test.
    static int TestFile(BlackList2& list, const ustring& path, uint64_t full_path_length);
    static int TestFile(ProfileSet& set, const ustring& path, uint64_t full_path_length);
    static int TestDirectory(BlackList2& list, const ustring& path, uint64_t full_path_length);
    static int TestDirectory(ProfileSet& set, const ustring& path, uint64_t full_path_length);

    // 0, or FILTER_WORKING_FOLDER after an INFO line.
    static int IsValidNode(const ustring& local_watch, const ustring& full_path);

private:
    // The context may hand its lists out by pointer or by reference.
    template <typename T>
    static T* AsPointer(T* list)
    {
        return list;
    }
    template <typename T>
    static T* AsPointer(T& list)
    {
        return &list;
    }
};
