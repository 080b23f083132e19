#pragma once
#include "Backend.h"

struct SDL_Window;

// A real window through SDL2, the screen scaled by a whole number (0 picks
// the largest scale that fits the desktop).
class Sdl2Backend : public Backend {
public:
    static Ref<Sdl2Backend> create(u32 scale);
    ~Sdl2Backend() override;
    bool open(const Dim& screen) override;
    void present(const Ref<Image>& screen, const Region& damage) override;
    void waitInput(u64 timeoutMs, std::vector<InputEvent>& out) override;
    void wake() override;
    u64 now() override;
    bool isHeadless() const override { return false; }
    u32 scale() const { return factor; }

private:
    explicit Sdl2Backend(u32 s) : factor(s) {}
    void translate(const void* sdlEvent, std::vector<InputEvent>& out);
    u32 factor;
    SDL_Window* window = nullptr;
    u32 wakeType = 0;
    Dim size;
};
