#include "platform/directory_service.h"

#include <syslog.h>

#include "appliance/sdk/domain.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/service.h"
#include "appliance/sdk/szlist.h"

namespace {

const char kSource[] = "ldap_domain_util";
// The platform's account types, as its home-service query takes them.
constexpr int kDomainAccount = 2;
constexpr int kLdapAccount = 8;
// The domain query's name buffer.
constexpr int kDomainNameBuffer = 64;
constexpr int kDomainListCapacity = 1024;

// Frees the platform string list on every path.
class ListHolder {
public:
    explicit ListHolder(PVLIBSZLIST list) : list_(list) {}
    ~ListHolder() { VLIBCSzListFree(list_); }
    PVLIBSZLIST* operator&() { return &list_; }
    PVLIBSZLIST get() const { return list_; }

private:
    PVLIBSZLIST list_;
};

} // namespace

bool IsLdapEnabled()
{
    // Any positive answer means bound; a negative one is a failed query.
    return QOVALDAPIsBinded(0) > 0;
}

bool IsDomainEnabled()
{
    char name[kDomainNameBuffer] = {};
    int first = 0;
    int second = 0;
    if (WINIQuery1(name, sizeof name, &first, &second) < 0)
        return false;
    return second != 0 && first != 0;
}

bool IsLdapUserHomeEnabled()
{
    return QOVAServiceUserHomeIsEnabled(kLdapAccount, 0) == 1;
}

bool IsDomainUserHomeEnabled()
{
    return QOVAServiceUserHomeIsEnabled(kDomainAccount, 0) == 1;
}

int EnumAllDomains(std::list<std::string>& domains)
{
    ListHolder list(VLIBCSzListAlloc(kDomainListCapacity));
    if (!list.get()) {
        syslog(LOG_ERR, "%s:%d Memory allocate fail", kSource, __LINE__);
        return -1;
    }
    if (QOVAWinsEnumAllDomains(&list) >= 0) {
        for (int i = 0; i < list.get()->count; ++i)
            if (const char* domain = VLIBCSzListGet(list.get(), i))
                domains.push_back(domain);
        return 0;
    }
    if (VLIBCErrGet() != VLIB_ERR_NO_TRUSTED_DOMAIN) {
        syslog(LOG_ERR, "%s:%d Enum all domains fail", kSource, __LINE__);
        return -1;
    }
    // No trusted domains: the joined domain is the only one.
    char name[kDomainNameBuffer] = {};
    int first = 0;
    int second = 0;
    if (WINIQuery1(name, sizeof name, &first, &second) < 0) {
        syslog(LOG_ERR, "%s:%d Query domain name fail", kSource, __LINE__);
        return -1;
    }
    domains.push_back(name);
    return 0;
}

int GetLdapDomainName(std::string& name)
{
    char buffer[kLdapDomainNameBytes] = {};
    if (QOVALDAPDomainName(buffer, sizeof buffer) < 0)
        return -1;
    buffer[sizeof buffer - 1] = '\0';
    name = buffer;
    return 0;
}
