/*
 * Both functions run the same four codes through tests in the same order and return at the first
 * match, so a row's image and its text come from the same cause. The image folds most errors into
 * one picture, while the text goes on to a table for the connection's errors or one for the
 * task's. Nothing is stored between calls. A change to the order in one function needs the same
 * change in the other, or a row could show a pause image beside an error text.
 */
#include "ui-client/ui-client2/control-center/internal/session-status.h"

#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/model/session-obj.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// Given "error" and 42 this returns "un mappped error code: 42", so a code that has no case still
// reaches the user with its number.
QString Unmapped(const char* what, int code)
{
    return QString("un mappped %1 code: ").arg(what) + QString::number(code, 10);
}

// Expects a real error: CONN_ERR_OK has no case and would come back as an unmapped code, so
// statCode2String tests for it before calling.
QString ConnectionErrorText(int error)
{
    switch (error) {
    case ConnectionObj::CONN_ERR_IO:
        return StrTable::LoadStr(StrTable::err_disconn);
    case ConnectionObj::CONN_ERR_VERSION_OLD_SERVER:
        return StrTable::LoadStr(StrTable::err_version_server);
    case ConnectionObj::CONN_ERR_VERSION_OLD_CLIENT:
        return StrTable::LoadStr(StrTable::err_version_client);
    case ConnectionObj::CONN_ERR_VERSION:
        return StrTable::LoadStr(StrTable::err_version_short);
    case ConnectionObj::CONN_ERR_BHID_CHANGE:
        return StrTable::LoadStr(StrTable::tray_bh_change);
    case ConnectionObj::CONN_ERR_AUTH:
        return StrTable::LoadStr(StrTable::err_auth_short);
    case ConnectionObj::CONN_ERR_SSL_VERIFY_FAIL:
        return StrTable::LoadStr(StrTable::err_ssl_verify_fail);
    case ConnectionObj::CONN_ERR_SSL_CHANGE:
        return StrTable::LoadStr(StrTable::err_ssl_change);
    default:
        return Unmapped("error", error);
    }
}

// The caller rules out SESSION_ERR_OK here too. A code added to SessionObj needs its own case, or
// the row shows only its number.
QString SessionErrorText(int error)
{
    switch (error) {
    case SessionObj::SESSION_ERR_VIEW:
        return StrTable::LoadStr(StrTable::err_share_nonexist_short);
    case SessionObj::SESSION_ERR_PERMISSION:
        return StrTable::LoadStr(StrTable::err_share_perm_short);
    case SessionObj::SESSION_ERR_QUOTA:
        return StrTable::LoadStr(StrTable::msg_quotafull);
    case SessionObj::SESSION_ERR_DISKFULL:
        return StrTable::LoadStr(StrTable::msg_diskfull);
    case SessionObj::SESSION_ERR_LOCAL_DISKFULL:
        return StrTable::LoadStr(StrTable::msg_localdiskfull);
    case SessionObj::SESSION_ERR_SYNCFOLDER_MISS:
        return StrTable::LoadStr(StrTable::err_local_sync_folder_miss);
    case SessionObj::SESSION_ERR_NOT_MOUNTED:
        return StrTable::LoadStr(StrTable::err_remote_not_mounted);
    case SessionObj::SESSION_ERR_WATCH_VOL_UMOUNT:
        return StrTable::LoadStr(StrTable::err_syncfolder_not_mounted);
    case SessionObj::SESSION_ERR_INITIAL:
        return StrTable::LoadStr(StrTable::err_init_failed);
    default:
        // Read-only and unknown have no text of their own either.
        return Unmapped("error", error);
    }
}

} // namespace

int statCode2ImageType(int session_status, int session_err, int connection_status, int connection_err)
{
    // This has to come before the next test: CONN_ERR_IO also differs from CONN_ERR_OK and would
    // otherwise get the error image.
    if (connection_err == ConnectionObj::CONN_ERR_IO)
        return DPIinfo::STATUS_CONNECTION;
    // One error of either kind is enough, so a task with an error under a paused connection gets
    // the error image, not the pause one.
    if (connection_err != ConnectionObj::CONN_ERR_OK || session_err != SessionObj::SESSION_ERR_OK)
        return DPIinfo::STATUS_ERROR;
    if (connection_status == ConnectionObj::CONN_STAT_PAUSE)
        return DPIinfo::STATUS_PAUSE;
    if (connection_status == ConnectionObj::CONN_STAT_CONNECTING)
        return DPIinfo::STATUS_CONNECTION;
    switch (session_status) {
    case SessionObj::SESSION_STAT_UPTODATE:
        return DPIinfo::STATUS_UPTODATE;
    case SessionObj::SESSION_STAT_SYNCING:
        return DPIinfo::STATUS_SYNCING;
    // A stopped and a paused task share one image; only their texts differ.
    case SessionObj::SESSION_STAT_STOP:
    case SessionObj::SESSION_STAT_PAUSE:
        return DPIinfo::STATUS_PAUSE;
    default:
        return DPIinfo::STATUS_ERROR;
    }
}

QString statCode2String(int session_status, int session_err, int connection_status, int connection_err)
{
    if (connection_err != ConnectionObj::CONN_ERR_OK)
        return ConnectionErrorText(connection_err);
    if (session_err != SessionObj::SESSION_ERR_OK)
        return SessionErrorText(session_err);
    if (connection_status == ConnectionObj::CONN_STAT_PAUSE)
        return StrTable::LoadStr(StrTable::tray_status_paused);
    if (connection_status == ConnectionObj::CONN_STAT_CONNECTING)
        return StrTable::LoadStr(StrTable::msg_linking);
    switch (session_status) {
    case SessionObj::SESSION_STAT_STOP:
        // SessionWidget uses this text as the image's tool tip, and Qt shows no tip for an empty
        // one.
        return QString();
    case SessionObj::SESSION_STAT_UPTODATE:
        return StrTable::LoadStr(StrTable::tray_uptodate);
    case SessionObj::SESSION_STAT_SYNCING:
        return StrTable::LoadStr(StrTable::try_syncing);
    case SessionObj::SESSION_STAT_PAUSE:
        return StrTable::LoadStr(StrTable::tray_status_paused);
    default:
        return Unmapped("status", session_status);
    }
}
