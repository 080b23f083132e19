#pragma once
#include <string>
#include <vector>
#include "../system/String.h"

// A folder of platform names ("/dev/mouse/") whose entries are names only:
// services list what they publish there and clients read the list. Entries are
// empty files under the platform root.
class Directory : public virtual Object {
public:
    // Null when the folder is not there (and, with create, cannot be made).
    static Ref<Directory> open(const char* platformPath, bool create);

    // False for a name that is no single entry (empty, '/', "." or "..").
    bool addEntry(const Ref<String>& name);
    bool removeEntry(const Ref<String>& name);
    // The entries, sorted.
    std::vector<std::string> entries();

private:
    Directory() = default;
    std::string folder;
};
