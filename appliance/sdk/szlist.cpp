/*
 * Implements a growable array of C strings on the malloc family; the list owns each copy it holds.
 * The public push asks for an injected failure and then shares PushCopy with ReplaceItems, which
 * clears the list before it refills it. Growing moves only the items array, not the list
 * structure.
 */
#include "appliance/sdk/szlist.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <cstdlib>
#include <cstring>

PVLIBSZLIST VLIBCSzListAlloc(int capacity)
{
    // At least one slot, because PushCopy grows by doubling and zero would stay zero.
    if (capacity < 1)
        capacity = 1;
    auto* list = static_cast<PVLIBSZLIST>(calloc(1, sizeof(VLIBSZLIST)));
    if (list)
        list->items = static_cast<char**>(calloc(static_cast<size_t>(capacity), sizeof(char*)));
    if (!list || !list->items) {
        free(list);
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->capacity = capacity;
    return list;
}

const char* VLIBCSzListGet(PVLIBSZLIST list, int index)
{
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    return list->items[index];
}

namespace {

// Appends a copy of `text`; the list functions' own push, which injected
// failures do not reach.
int PushCopy(PVLIBSZLIST* plist, const char* text)
{
    if (!plist || !*plist || !text) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    PVLIBSZLIST list = *plist;
    if (list->count == list->capacity) {
        int grown = list->capacity * 2;
        // Kept in a separate pointer: when realloc fails, the old array is still allocated and the
        // list must go on pointing to it.
        auto* items = static_cast<char**>(realloc(list->items, static_cast<size_t>(grown) * sizeof(char*)));
        if (!items) {
            APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        list->items = items;
        list->capacity = grown;
    }
    char* copy = strdup(text);
    if (!copy) {
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    list->items[list->count++] = copy;
    return 0;
}

} // namespace

int VLIBCSzListPush(PVLIBSZLIST* plist, const char* text)
{
    if (appliance::InjectedFailure("VLIBCSzListPush"))
        return -1;
    return PushCopy(plist, text);
}

void VLIBCSzListClear(PVLIBSZLIST list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; ++i)
        free(list->items[i]);
    // The slots still hold the freed pointers. A count of 0 puts them out of VLIBCSzListGet's
    // reach and keeps a second clear from freeing them again.
    list->count = 0;
}

void VLIBCSzListFree(PVLIBSZLIST list)
{
    if (!list)
        return;
    VLIBCSzListClear(list);
    free(list->items);
    free(list);
}

int appliance::ReplaceItems(PVLIBSZLIST* list, const std::vector<std::string>& items)
{
    if (!list || !*list) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The old items are gone even when a later copy fails; the copies made before the failure then
    // stay in the list.
    VLIBCSzListClear(*list);
    for (const std::string& item : items)
        if (PushCopy(list, item.c_str()) < 0)
            return -1;
    return (*list)->count;
}
