#pragma once

#include <map>
#include <memory>

namespace LibPunch {

// Endpoints by socket, owned.
template <typename Endpoint>
class ClientMap {
public:
    using Map = std::map<int, std::unique_ptr<Endpoint>>;

    Endpoint* Get(int sock) const
    {
        const auto found = endpoints.find(sock);
        return found == endpoints.end() ? nullptr : found->second.get();
    }
    // An endpoint already under the socket is deleted first.
    void Insert(int sock, std::unique_ptr<Endpoint> endpoint) { endpoints[sock] = std::move(endpoint); }
    // Deletes the socket's endpoint and forgets the socket; true only when an
    // endpoint was deleted.
    bool Remove(int sock)
    {
        const auto found = endpoints.find(sock);
        if (found == endpoints.end())
            return false;
        const bool had = found->second != nullptr;
        endpoints.erase(found);
        return had;
    }
    void Clear() { endpoints.clear(); }
    bool Empty() const { return endpoints.empty(); }
    typename Map::const_iterator begin() const { return endpoints.begin(); }
    typename Map::const_iterator end() const { return endpoints.end(); }

private:
    Map endpoints;
};

} // namespace LibPunch
