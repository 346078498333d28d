// Shared folders offered for sync: the validity test made before a folder
// is listed or offered. The actions are members of TarnwellHandler
// (shares.cpp).
#pragma once

#include <json/value.h>

#include <string>

// A shared folder may be offered for sync: it opens from the cache daemon's
// record, its state is not "other", in normal state no mount point (other
// than a snapshot) lies below it, the appliance is not the portable model
// and the folder is not in the USB section. False otherwise; "errinfo" of
// `result` is set to "err_shares_noexist" (it does not open) or
// "err_shares_hasmnt" (a mount point below it), left alone for the rest.
bool ValidateShare(const std::string& share_name, Json::Value& result);
// ValidateShare with a scratch result.
bool IsShareValid(const std::string& share_name);
