#pragma once
#include <vector>
#include "platform/system/String.h"

// The kind of an event: events of one class share one EvType object, and
// casts compare it by identity.
class EvType : public virtual Object {
public:
    static Ref<EvType> create(const char* name);
    const Ref<String>& name() const { return label; }

private:
    EvType() = default;
    Ref<String> label;
};

class Event : public virtual Object {
public:
    explicit Event(u32 id = 0, const Ref<EvType>& type = nullptr) : ident(id), kind(type) {}
    virtual void setId(u32 id) { ident = id; }
    virtual u32 id() const { return ident; }
    virtual void setType(const Ref<EvType>& type) { kind = type; }
    virtual Ref<EvType> type() const { return kind; }

private:
    u32 ident;
    Ref<EvType> kind;
};

class EventNode;

// Implemented by the program: receives the events posted on the nodes it was added to.
class EventHdlr : public virtual Object {
public:
    virtual void event(const Ref<EventNode>& node, const Ref<Event>& ev) = 0;
};

// A list of handlers; posting calls each of them, in the order they were
// added, before it returns. The node does not keep its handlers alive.
// Handlers may add and remove handlers while an event is posted: one removed
// meanwhile is not called any more, one added meanwhile only from the next post.
class EventNode : public virtual Object {
public:
    static Ref<EventNode> create();
    // Adding a handler that is there already does nothing.
    void add(const Ref<EventHdlr>& hdlr);
    void remove(const Ref<EventHdlr>& hdlr);
    bool contains(const Ref<EventHdlr>& hdlr) const;
    // Live handlers.
    u32 count() const;
    // Returns how many handlers were called.
    u32 post(const Ref<Event>& ev);

private:
    EventNode() = default;
    struct Entry {
        WeakRef<EventHdlr> hdlr;
        const EventHdlr* id;
        u64 serial;
        bool removed;
    };
    std::vector<Entry> entries;
    u64 nextSerial = 1;
    u32 posting = 0;
};

// The event as class T when its type is typeOfT; null for another kind (and for null).
template <class T>
Ref<T> eventCast(const Ref<Event>& ev, const Ref<EvType>& typeOfT) {
    if (!ev || ev->type() != typeOfT) return nullptr;
    return Ref<T>(dynamic_cast<T*>(ev.get()));
}
