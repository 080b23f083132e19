#pragma once
#include "platform/textio/CharPrinter.h"

// What a backup and a restore both ask of an image: its name and password,
// read-back verification, the transfer cache and BriskCopy. Setters store
// their value unchecked; the tasks read them.
class ImageSettings : public virtual Object {
public:
    virtual void setName(const Ref<String>& v) = 0;
    virtual Ref<String> getName() = 0;
    // Kept for the application; the engine never reads it, and a dump masks it.
    virtual void setPassword(const Ref<String>& v) = 0;
    virtual Ref<String> getPassword() = 0;
    virtual void setVerify(bool v) = 0;
    virtual bool getVerify() = 0;
    virtual void setCacheSize(u32 v) = 0;
    virtual u32 getCacheSize() = 0;
    virtual void setBriskCopy(bool v) = 0;
    virtual bool getBriskCopy() = 0;
};

// The name a new image gets until the application names it.
Ref<String> defaultImageName();

// The shared settings of the backup and restore settings classes: Settings
// is their interface.
template <class Settings>
class ImageSettingsBase : public Settings {
public:
    void setName(const Ref<String>& v) override { name = v; }
    Ref<String> getName() override { return name; }
    void setPassword(const Ref<String>& v) override { password = v; }
    Ref<String> getPassword() override { return password; }
    void setVerify(bool v) override { verify = v; }
    bool getVerify() override { return verify; }
    void setCacheSize(u32 v) override { cacheSize = v; }
    u32 getCacheSize() override { return cacheSize; }
    void setBriskCopy(bool v) override { brisk = v; }
    bool getBriskCopy() override { return brisk; }

protected:
    static const char* flag(bool b) { return b ? "true" : "false"; }
    // The lines of the shared settings in a dump; the password itself never
    // leaves the object.
    void dumpShared(CharPrinter& p) {
        p.str("Name: ").str(name ? name : String::create("")).endl();
        p.str("Password: ").str(password ? "********" : "").endl();
        p.str("Verify: ").str(flag(verify)).endl();
        p.str("Cache size: ").num(cacheSize).endl();
        p.str("BriskCopy: ").str(flag(brisk)).endl();
    }

    Ref<String> name = defaultImageName();
    Ref<String> password;
    bool verify = false;
    u32 cacheSize = 0x20000;
    bool brisk = true;
};
