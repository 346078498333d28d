// The web file manager's sharing library: the host's access facts and its
// sharing links, from the description's "sharing".
#pragma once

struct SHARING_HOST_INFO {
    char external_address[256];
    char external_http_port[16];  // port texts; "" = none
    char external_https_port[16];
    int https_supported;
    char admin_http_port[16];
    char admin_https_port[16];
};

// The host facts into *out: 0 / -1.
int SharingHostInfoGet(SHARING_HOST_INFO* out);

// The two texts of the remote-connection facts: 0, or -1 (VLIB_ERR_NO_KEY)
// when they are not set up.
int SharingRemoteConnectionGet(char* first, int first_size, char* second, int second_size);

// The id of the link that `kind` and `owner` have on `path` (all compared
// as given): 1 with the id in buffer[size], 0 when there is none, -1 on
// failure.
int SharingLinkGet(int kind, const char* owner, const char* path, char* buffer, int size);
