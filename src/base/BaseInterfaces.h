#pragma once
// Reference-counted interfaces identified by GUIDs, the base classes of registrable implementers,
// and the process-wide registry that maps an interface identifier to the class implementing it.
//
// A class reference is a TClass descriptor: the class's name, its parent class, the interfaces it
// implements itself, and how to create an instance (or, for a singleton class, get the one
// instance). The registry asks only those questions.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Exceptions.h"

namespace veltrane {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};

    friend constexpr bool operator==(const TGUID&, const TGUID&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": braces, upper-case hex, 38 units.
std::u16string GUIDToString(const TGUID& g);

// The base interface: query-interface, add-reference, release.
class IInterface {
public:
    static constexpr TGUID IID{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    // On success *obj is a counted reference to the interface `iid` and the result is true.
    virtual bool QueryInterface(const TGUID& iid, void** obj) noexcept = 0;
    virtual int32_t AddRef() noexcept = 0;
    virtual int32_t Release() noexcept = 0;

protected:
    ~IInterface() = default;
};

// Owning reference to an interface: adds a reference when copied, releases when dropped.
template <class T>
class InterfacePtr {
public:
    constexpr InterfacePtr() noexcept = default;
    constexpr InterfacePtr(std::nullptr_t) noexcept {}
    // Takes a new reference to p.
    explicit InterfacePtr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    InterfacePtr(const InterfacePtr& o) noexcept : InterfacePtr(o.p_) {}
    InterfacePtr(InterfacePtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~InterfacePtr() { reset(); }
    InterfacePtr& operator=(InterfacePtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Adopts a reference the caller already counted (what QueryInterface hands out).
    static InterfacePtr Attach(T* p) noexcept {
        InterfacePtr r;
        r.p_ = p;
        return r;
    }

    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const InterfacePtr& a, const InterfacePtr& b) noexcept { return a.p_ == b.p_; }

    // The interface U of the same object, or empty when the object does not implement it.
    template <class U>
    InterfacePtr<U> Query() const noexcept {
        void* obj = nullptr;
        if (p_ && p_->QueryInterface(U::IID, &obj)) return InterfacePtr<U>::Attach(static_cast<U*>(obj));
        return {};
    }

private:
    T* p_ = nullptr;
};

class TObjectBase;

// Gives the implementing object itself.
class IInterfaceObjected : public virtual IInterface {
public:
    static constexpr TGUID IID{0x15F3C659, 0x98DB, 0x45C3, {0x88, 0x40, 0x5B, 0x41, 0xCA, 0xD9, 0x89, 0xCE}};
    virtual TObjectBase* GetObject() noexcept = 0;
};

// A class implementing this marker declares itself a singleton.
class ISingletonInterface : public virtual IInterface {
public:
    static constexpr TGUID IID{0x1E51D160, 0xB7FA, 0x4672, {0xB3, 0xE3, 0x23, 0xD2, 0x3B, 0xDA, 0x8B, 0x10}};
};

class TComponent;
class TSingletonInterfaced;

// A class reference.
struct TClass {
    std::u16string_view Name;
    const TClass* Parent = nullptr;
    std::vector<TGUID> Interfaces;  // implemented by this class itself; parents add theirs
    // Virtual constructor; AOwner is used by component classes only. Null for abstract classes.
    IInterface* (*Create)(TComponent* AOwner) = nullptr;
    // Class-level Singleton of TSingletonInterfaced descendants.
    TSingletonInterfaced* (*Singleton)() = nullptr;

    bool InheritsFrom(const TClass& base) const noexcept;
    // The class's own or inherited interface list contains iid.
    bool Implements(const TGUID& iid) const noexcept;
};

// The root of the library's interface-implementing objects; a stand-in for the platform's root
// class that answers its class reference.
class TObjectBase : public virtual IInterface {
public:
    virtual ~TObjectBase() = default;
    virtual const TClass& ClassType() const noexcept = 0;
    std::u16string_view ClassName() const noexcept { return ClassType().Name; }

    bool QueryInterface(const TGUID& iid, void** obj) noexcept final;

protected:
    // The interface `iid` of this object, uncounted, or null. Overrides add their interfaces and
    // then ask the parent class.
    virtual void* GetInterfaceEntry(const TGUID& iid) noexcept;
};

// Lives while references exist: freed when the count returns to 0.
class TInterfacedObject : public TObjectBase {
public:
    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
    int32_t AddRef() noexcept override;
    int32_t Release() noexcept override;
    int32_t RefCount() const noexcept { return refCount_.load(); }

private:
    std::atomic<int32_t> refCount_{0};
};

// A reference-counted object that can be created from its class reference.
class TInterfacedObject2 : public TInterfacedObject {
public:
    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
};

class TInterfacedObject3 : public TInterfacedObject2, public IInterfaceObjected {
public:
    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
    TObjectBase* GetObject() noexcept override { return this; }

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override;
};

// Each descendant supplies the class-level Singleton in its TClass descriptor.
class TSingletonInterfaced : public TInterfacedObject3, public ISingletonInterface {
public:
    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override;
};

// Owner/owned component: not reference counted; frees its owned components when it is freed.
class TComponent : public TObjectBase {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    static const TClass& ClassInfo() noexcept;
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
    int32_t AddRef() noexcept override { return -1; }
    int32_t Release() noexcept override { return -1; }

    TComponent* Owner() const noexcept { return owner_; }
    size_t ComponentCount() const noexcept { return components_.size(); }

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
};

// A descriptor for class T deriving from `parent` and implementing `interfaces` itself.
// T is created with `new T()` (or `new T(AOwner)` for components).
template <class T>
TClass MakeClass(std::u16string_view name, const TClass& parent, std::vector<TGUID> interfaces) {
    TClass c{name, &parent, std::move(interfaces)};
    c.Create = [](TComponent* AOwner) -> IInterface* {
        if constexpr (std::is_base_of_v<TComponent, T>) return static_cast<TObjectBase*>(new T(AOwner));
        else return static_cast<TObjectBase*>(new T());
    };
    if constexpr (std::is_base_of_v<TSingletonInterfaced, T>) c.Singleton = [] { return T::Singleton(); };
    return c;
}

class ERegisteredInterfacesError : public Exception {
public:
    using Exception::Exception;
};
class ENoInterfaceForClass : public ERegisteredInterfacesError {
public:
    using ERegisteredInterfacesError::ERegisteredInterfacesError;
};
class EInterfaceNotImplementedByClass : public ERegisteredInterfacesError {
public:
    using ERegisteredInterfacesError::ERegisteredInterfacesError;
};
class EClassIsNotInherited : public ERegisteredInterfacesError {
public:
    using ERegisteredInterfacesError::ERegisteredInterfacesError;
};

class TClassInterfacePair {
public:
    TClassInterfacePair(const TGUID& AInterface, const TClass* AClass) : FGUID(AInterface), FClass(AClass) {}
    TGUID FGUID;
    const TClass* FClass;
};

// An ordered list that owns its pairs.
class TCustomClassInterfacePairs {
public:
    size_t Count() const noexcept { return items_.size(); }
    const TClassInterfacePair& Items(size_t i) const { return *items_.at(i); }
    void Clear() noexcept { items_.clear(); }

protected:
    std::vector<std::unique_ptr<TClassInterfacePair>> items_;
};

class TClassInterfacePairs : public TCustomClassInterfacePairs {
public:
    // The pair for AInterface; AClass is left untouched when there is none.
    bool Find(const TGUID& AInterface, TClassInterfacePair*& AClass) const noexcept;
    // Replaces the class of an existing pair in place, or appends a new pair. No validation.
    void Add(const TGUID& AInterface, const TClass* AClass);
};

class TRegisteredInterfaces : public TClassInterfacePairs {
public:
    TRegisteredInterfaces();
    ~TRegisteredInterfaces();
    TRegisteredInterfaces(const TRegisteredInterfaces&) = delete;
    TRegisteredInterfaces& operator=(const TRegisteredInterfaces&) = delete;

    // The library's registry, created on first call. Not guarded: its first call is made while
    // the library loads.
    static TRegisteredInterfaces& Default();
    // Library unload: frees the registry and every component it created.
    static void FreeDefault() noexcept;

    // Validates AClass against AInterface, then adds the pair; a failure changes nothing.
    void Register(const TGUID& AInterface, const TClass& AClass);
    // A base-interface reference to the singleton, a new owned component, or a new object.
    InterfacePtr<IInterface> GetInterfaceImplementer(const TGUID& AInterface);

    // Components created through this registry, alive until it is freed.
    const TComponent& ComponentOwner() const noexcept { return *FComponentOwner; }

private:
    std::unique_ptr<TComponent> FComponentOwner;
};

}  // namespace veltrane
