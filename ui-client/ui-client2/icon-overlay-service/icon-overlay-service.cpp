/*
 * Answers questions about the emblem extension from its JSON INFO file, which is read anew on each
 * call, so an updated file counts at once. Both queries load it through LoadJsonFromFile and then
 * check the types themselves, since text that is not JSON still counts as loaded.
 */
#include "ui-client/ui-client2/icon-overlay-service/icon-overlay-service.h"

#include <unistd.h>

#include <fstream>
#include <utility>

#include <json/reader.h>

LinuxIconOverlayService::LinuxIconOverlayService(std::string info_path) : m_info_path(std::move(info_path)) {}

int LoadJsonFromFile(const std::string& path, Json::Value& value)
{
    if (access(path.c_str(), F_OK) != 0)
        return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value parsed;
    std::string errors;
    try {
        if (!Json::parseFromStream(builder, in, &parsed, &errors))
            parsed = Json::Value();
    } catch (const std::exception&) {
        return -1;
    }
    // Assigned only here, so a return of -1 leaves the caller's value as it was.
    value = std::move(parsed);
    return 0;
}

int LinuxIconOverlayService::GetVersion(IconOverlayService::Version& version) const
{
    Json::Value info;
    if (LoadJsonFromFile(m_info_path, info) < 0)
        return -1;
    // JsonCpp throws when a member is looked up by name in an array or a string, so the type is
    // checked first.
    if (!info.isObject())
        return 0;
    const Json::Value& major = info["major_version"];
    if (major.isUInt())
        version.major_version = major.asUInt();
    const Json::Value& minor = info["minor_version"];
    if (minor.isUInt())
        version.minor_version = minor.asUInt();
    return 0;
}

int LinuxIconOverlayService::TestFeature(const std::string& symbol) const
{
    Json::Value info;
    if (LoadJsonFromFile(m_info_path, info) < 0 || !info.isObject())
        return -1;
    const Json::Value& features = info["features"];
    if (!features.isArray())
        return -1;
    for (const Json::Value& feature : features) {
        if (feature.isObject() && feature["symbol"].isString() && feature["symbol"].asString() == symbol)
            return 0;
    }
    return -1;
}
