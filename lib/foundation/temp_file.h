// Files in a prefix folder, created with FSMktemp (mode 0600, six random
// characters). Messages go to "utility_debug".
//
// SFFile only remembers the name; removing is up to the caller.
//
// TempFile removes its file when the last object referring to it goes
// away. Copies share one control block (the path and the number of
// objects); TempFile::Remove removes the file at once for every sharer.
// TempFile::Keep on an object lets the file survive when that object is
// the last one. The sharing is not atomic: keep copies in one thread.
//
// An object made without a prefix takes the class's default_prefix, an
// appliance path ("/tmp" from program start), placed under the system root
// with SystemPath as the object is made. SetDefaultPrefix changes it for
// objects made later.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ustring.h"

class SFFile {
public:
    static ustring default_prefix;
    static int SetDefaultPrefix(const ustring& prefix);  // 0

    explicit SFFile(const ustring& prefix = ustring());
    void SetPrefix(const ustring& prefix) { prefix_ = prefix; }
    const ustring& GetPath() const { return path_; }

    // Creates the file unless a path is set already. 0 / -1 (logged).
    int Create();
    // Removes the file (FSRemove) and forgets the path.
    void Remove();
    // Size of the file; 0 when it cannot be examined.
    uint64_t GetSize() const;

private:
    ustring prefix_;
    ustring path_;
};

class TempFile {
public:
    static ustring default_prefix;
    static int SetDefaultPrefix(const ustring& prefix);  // 0

    explicit TempFile(const ustring& prefix = ustring());
    TempFile(const TempFile& other);
    TempFile& operator=(const TempFile& other);
    ~TempFile();

    void SetPrefix(const ustring& prefix) { prefix_ = prefix; }
    const ustring& GetPath() const;

    // Creates the file. -1 when this object refers to a file already, or
    // when creation fails (logged).
    int Create();
    // Takes charge of a file made elsewhere (FSCreateTempFile, say, which
    // does not sync it as Create does). -1 when this object refers to a
    // file already or path is empty.
    int Adopt(const ustring& path);
    // Removes the file now, for every object sharing it.
    void Remove();
    // The file survives this object even when it is the last owner.
    void Keep() { keep_ = true; }

private:
    struct Shared {
        ustring path;  // "" = no file
    };
    void Release();
    void ShareWith(const TempFile& other);

    ustring prefix_;
    std::shared_ptr<Shared> shared_;
    bool keep_ = false;
};
