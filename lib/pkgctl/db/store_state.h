// Internal: the stores that Manager caches and its handles point to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pkgctl/db/sqlite_store.h"

namespace db::internal {

struct ViewStore {
    std::shared_ptr<Connection> conn;
    uint64_t view_id = 0;
    uint64_t root_node_id = 0;
};

struct FileStore {
    std::shared_ptr<Connection> conn;
    std::string uuid;
    std::string repo_path;  // "" = no repository
    uint64_t view_id = 0;   // the view whose versions use this folder's files; 0 = none
};

// Bumped by Manager::Destroy(true): handles bound before are released.
uint64_t ManagerGeneration();

// The store a handle is bound to, or null when it is unbound, released by
// Manager::Destroy(true), or inherited through fork().
template <class Store>
Store* LiveStore(const std::shared_ptr<Store>& store, uint64_t generation)
{
    if (!store || generation != ManagerGeneration() || !store->conn->OwnedByThisProcess())
        return nullptr;
    return store.get();
}

// The view store for a file store's reference check (not bound to a
// handle). kErrNoEntry when the view does not exist; another negative
// code when its store exists but cannot be reached or opened.
int OpenViewStore(uint64_t view_id, std::shared_ptr<ViewStore>& out);

}  // namespace db::internal
