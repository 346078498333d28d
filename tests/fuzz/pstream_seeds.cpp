// Seeds for pstream_fuzz: values of every kind, written by our own writer.
// Usage: pstream_seeds FOLDER
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/pstream_wire.h"

namespace {

bool WriteSeed(const std::string& path, const PObject& value)
{
    // The bytes are written to the path whatever EncodeValue returned; the result tells the caller
    // whether encoding gave 0.
    std::string bytes;
    int rc = fuzz::EncodeValue(value, bytes);
    fuzz::WriteFile(path, bytes);
    return rc == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    fuzz::QuietLogs();
    const std::string dir = argv[1];
    fuzz::ScratchDir scratch;
    fuzz::WriteFile(scratch.Under("blob"), "0123456789abcdef");

    PObject request;
    request["action"] = "get_user";
    request["_uid"] = 1026;
    // An ASCII string, one with a two-byte UTF-8 character and a null put three different elements
    // in one array.
    request["names"].MutableArray() = {PObject("alice"), PObject("b\xc3\xb6rje"), PObject()};
    request["key"] = "secret";
    PObject::Binary blob;
    blob.path = scratch.Under("blob").c_str();
    // Offset 3 and length 10 name the bytes 3456789abc, which lie wholly inside the 16-byte file
    // written above.
    blob.offset = 3;
    blob.length = 10;
    PObject with_file;
    with_file["file"] = blob;
    // This value takes 40 bits, so it cannot pass through a 32-bit integer unchanged.
    with_file["size"] = 0xFFFFFFFFFFull;
    PObject nested;
    nested.MutableArray().push_back(request);
    nested.MutableArray().push_back(PObject(PObject::ArrayType{PObject(-1), PObject(""), PObject(PObject::MapType{})}));

    // The chain stops at the first seed that fails, so the later ones are not written and the exit
    // status is 1.
    bool ok = WriteSeed(dir + "/null", PObject()) && WriteSeed(dir + "/integer", PObject(300)) &&
              WriteSeed(dir + "/string", PObject("h\xc3\xa9llo")) && WriteSeed(dir + "/map", request) &&
              WriteSeed(dir + "/binary", with_file) && WriteSeed(dir + "/nested", nested);
    return ok ? 0 : 1;
}
