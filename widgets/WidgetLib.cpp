/*
 * Brings the widget library up when it is loaded: debug output, default font, then theme. A theme
 * is found in two steps: the start-up configuration names a theme file, and that file names a
 * library whose exported function creates the theme. A step that fails leaves its reason in a
 * string that ends in a log line, and start-up then falls back to the built-in look. The default
 * font and the current theme are shared statics behind accessor functions.
 */
#include "WidgetLib.h"
#include "CompTheme.h"
#include "WindowCompTheme.h"
#include "WindowCompThemeMan.h"
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"
#include "platform/system/Stream.h"
#include "platform/textio/StdIO.h"

namespace {
// A static inside a function is constructed on the first call, so the font slot exists even when
// the load-time constructor below runs ahead of other static initialisation.
Ref<WinFont>& fontStatic() {
    static Ref<WinFont> f;
    return f;
}

// Reads a key of a configuration file in the program's folder; null when
// the name is refused, the file is missing or it lacks the key.
Ref<String> configValue(const std::string& file, const char* section, const char* key, std::string& why) {
    if (!WidgetLib::plainFileName(file)) {
        why = "\"" + file + "\" is not a plain file name";
        return nullptr;
    }
    Ref<IniFile> ini = IniFile::create(String::create(Binary::programFolder() + "/" + file));
    if (!ini) {
        why = "\"" + file + "\" cannot be opened";
        return nullptr;
    }
    // ALL_ONES32 means there is no such section, so it must not be passed on to value as an index.
    u32 s = ini->findSection(section);
    Ref<String> v = s == ALL_ONES32 ? nullptr : ini->value(s, String::create(key));
    if (!v) why = "\"" + file + "\" has no " + section + "/" + key;
    return v;
}
}  // namespace

Ref<WinFont> WidgetLib::defaultFont() {
    Ref<WinFont>& f = fontStatic();
    // If start-up left the font null, each later call tries again. The result can still be null,
    // so callers check it.
    if (!f) f = WinFont::create("default.fnt");
    return f;
}

void WidgetLib::log(const std::string& line) {
    std::string l = line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}

bool WidgetLib::plainFileName(const std::string& name) {
    // Refusing a leading dot rules out "." and "..". The loop then admits no separator, so "a..b"
    // passes and "a/b" does not.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

void WidgetLib::startUp() {
    StdIO::setOut(Debug::out());
    fontStatic() = WinFont::create("default.fnt");
    selectConfigured("window.ini");
}

void WidgetLib::selectConfigured(const std::string& configFile) {
    std::string why;
    Ref<String> themeFile = configValue(configFile, "theme", "client", why);
    if (themeFile && WindowCompThemeMan::select(themeFile)) return;
    // When a theme file was named but select failed, select has already logged the reason, so it
    // is logged here just for a missing name.
    if (!themeFile) log("widgets: " + why);
    log("widgets: using the built-in look");
    WindowCompThemeMan::select(WindowCompThemeMan::builtIn());
}

bool WindowCompThemeMan::select(const Ref<String>& themeFile) {
    std::string why;
    Ref<String> lib = themeFile ? configValue(themeFile->str(), "library", "file", why) : nullptr;
    if (!themeFile) why = "no theme file";
    void* fn = nullptr;
    if (lib) {
        // Binary::load itself refuses anything but a plain name in the program's folder.
        if (!Binary::load(lib)) why = "theme library \"" + lib->str() + "\" is not a plain name or does not load";
        else if (!(fn = Binary::info(lib, THEME_CREATE_EXPORT)))
            why = "theme library \"" + lib->str() + "\" has no " + THEME_CREATE_EXPORT;
    }
    // The created object arrives without a reference, and this Ref takes the first one. Without a
    // function nothing is called and theme stays null, which leads to the common failure exit
    // below.
    Ref<WindowCompTheme> theme =
        fn ? Ref<WindowCompTheme>(reinterpret_cast<CreateThemeFn>(fn)(themeFile->cstr())) : nullptr;
    if (fn && !theme) why = "theme library \"" + lib->str() + "\" made no theme";
    if (!theme) {
        WidgetLib::log("widgets: theme not selected: " + why);
        return false;
    }
    select(theme);
    return true;
}

namespace {
Ref<WindowCompTheme>& currentStatic() {
    static Ref<WindowCompTheme> t;
    return t;
}
}  // namespace

void WindowCompThemeMan::select(const Ref<WindowCompTheme>& theme) { currentStatic() = theme; }

Ref<WindowCompTheme> WindowCompThemeMan::current() { return currentStatic(); }

Ref<CompTheme> WindowCompThemeMan::part(u32 id) {
    // The local Ref keeps the theme alive during the call, even if another one is selected
    // meanwhile.
    Ref<WindowCompTheme> t = currentStatic();
    Ref<CompTheme> p = t ? t->part(id) : nullptr;
    return p ? p : builtIn()->part(id);
}

// Runs when the library is loaded, before the program creates any widget.
__attribute__((constructor)) static void widgetsLoaded() { WidgetLib::startUp(); }
