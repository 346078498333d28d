// The shared-library floor of the adminapi benchmark: a C++ program that
// answers a fixed JSON reply through jsoncpp, and so loads what adminapi
// cannot avoid loading (libjsoncpp, libstdc++, libm, libgcc_s, libc).
#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <string>

int main()
{
    Json::Value reply;
    reply["success"] = true;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string body = Json::writeString(builder, reply);
    std::fputs("Content-Type: text/plain\r\n\r\n", stdout);
    std::fputs(body.c_str(), stdout);
    return 0;
}
