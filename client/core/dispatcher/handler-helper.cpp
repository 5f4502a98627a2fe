#include "client/core/dispatcher/handler-helper.h"

#include "include/error-code.h"
#include "lib/server-protocol/proto-client.h"

namespace {

constexpr unsigned int kServerOk = 0x0001;
constexpr unsigned int kConflictMacAttr = 0x6001;
constexpr unsigned int kUploadNoAccess = 0x9003;
constexpr unsigned int kUploadNoPermission = 0x9004;
constexpr unsigned int kUploadFiltered = 0x9005;

} // namespace

int HandlerHelper::ConvertResponseErrorToHandlerError(unsigned int code)
{
    switch (code) {
    case kServerOk:
    case kConflictMacAttr:
        return ERR_OK;
    case kUploadNoAccess:
    case kUploadFiltered:
        return ERR_NO_ACCESS_PERM;
    case kUploadNoPermission:
        return ERR_NO_UPLOAD_PERM;
    default:
        // The protocol's own map names the rest and gives ERR_SERVER for
        // every code it does not know.
        return ProtoResp2ErrorCode(code);
    }
}

bool HandlerHelper::IsDriveRoot(const ustring&)
{
    return false;
}
