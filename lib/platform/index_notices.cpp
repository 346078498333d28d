#include "platform/index_notices.h"

#include "appliance/sdk/index.h"
#include "platform/sdk_mutex.h"

namespace SDK {
namespace {

// The codes pass through as the platform defines them.
int Notify(const std::string& path, int index_code, int file_index_code)
{
    SdkLock lock;
    QOVAIndex(path.c_str(), 0, index_code);
    VLIBQovaFileIndexAdd(path.c_str(), 0, file_index_code);
    return 0;
}

} // namespace

int IndexNotice1(const std::string& path)
{
    return Notify(path, 1, 1);
}

int IndexNotice2(const std::string& path)
{
    return Notify(path, 2, 2);
}

int IndexNotice7(const std::string& path)
{
    return Notify(path, 7, 6);
}

} // namespace SDK
