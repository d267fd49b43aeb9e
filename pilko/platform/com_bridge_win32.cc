/*
 * Bridges the component's Dispatch and Variant objects and COM automation in both directions.
 * Exported_Object presents a Dispatch as an IDispatch: it hands out dispatch ids by name and
 * routes Invoke through invoke_by_name, which converts DISPPARAMS into Variants, calls
 * Dispatch::invoke, writes by-reference arguments back and turns errors into EXCEPINFO.
 * Imported_Object presents a client's IDispatch as a Dispatch: it converts Variants to VARIANTs,
 * calls IDispatch::Invoke and copies the result and changed arguments back. export_object and
 * import_object unwrap instead of wrapping twice, using a mutex-guarded set of live
 * Exported_Object addresses, while from_variant and to_variant do the value conversions both paths
 * share.
 */
#include "pilko/platform/com_bridge_win32.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "pilko/platform/ascii_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/wide_text.h"

namespace qz::pilko::platform {
namespace {

// Run-time errors travel in the control facility, as script hosts expect.
constexpr uint32_t k_control_facility = 0x800A0000u;
// Error numbers from 1 up to this value are packed into the low 16 bits of a control-facility
// result code; see result_of_error.
constexpr int32_t k_largest_runtime_error = 0xFFFF;
// Arguments of one call; more is a caller's mistake, not a drawing.
constexpr UINT k_max_arguments = 64;

class Exported_Object;

// The live wrappers of this module. A wrapper is recognised by its address,
// not by an interface: a client that links this code too (the tests) has
// wrappers of its own, whose insides belong to its heap and runtime.
std::mutex g_exported_mutex;
// Holds addresses only, which are compared and never dereferenced here. Entries are added by the
// Exported_Object constructor and removed by its destructor, so a member is a live Exported_Object
// of this module.
std::set<const IDispatch*> g_exported;

// Called with live true from the constructor and false from the destructor. Inserting an address
// already present, or erasing one that is absent, leaves the set unchanged.
void remember(const IDispatch* object, bool live) {
  const std::lock_guard<std::mutex> lock(g_exported_mutex);
  if (live) {
    g_exported.insert(object);
  } else {
    g_exported.erase(object);
  }
}

// import_object relies on this before its static_cast: only an address found here is treated as an
// Exported_Object.
bool is_ours(const IDispatch* object) {
  const std::lock_guard<std::mutex> lock(g_exported_mutex);
  return g_exported.count(object) != 0;
}

// Converts through UTF-16. SysAllocStringLen takes the length explicitly, so embedded NULs are
// kept, and it returns null when allocation fails, which to_variant checks.
BSTR to_bstr(std::string_view utf8) {
  const std::wstring wide = to_wide(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// A null BSTR is the standard empty string, so it maps to empty text. SysStringLen supplies the
// length, so the text is not cut short at an embedded NUL.
std::string from_bstr(BSTR text) {
  if (text == nullptr) return {};
  return to_utf8(std::wstring_view(text, SysStringLen(text)));
}

// A Dispatch seen by COM clients. Member names get dispatch ids in the
// order they are first asked for; whether a member exists is found out
// when it is called.
class Exported_Object final : public IDispatch {
 public:
  // Takes its own reference on the inner Dispatch, which the destructor releases, and registers
  // this address so import_object can unwrap it. The wrapper starts with one reference, owned by
  // whoever called export_object.
  explicit Exported_Object(Dispatch* inner) : inner_(inner) {
    inner_->add_ref();
    remember(this, true);
  }
  Dispatch* inner() const { return inner_; }

  // Only IUnknown and IDispatch are answered. The AddRef comes before the pointer is stored,
  // because a returned interface must carry a reference.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is atomic, so only the thread that brings it to zero deletes. The returned value
  // comes from the decrement, not from the member after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // No type information is offered, so clients must bind late through GetIDsOfNames; GetTypeInfo
  // refuses every index for the same reason.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  // Any name gets an id, even one the inner object does not have; an unknown member shows up only
  // as DISP_E_MEMBERNOTFOUND from Invoke. Only names[0], the member, is looked up, and an
  // allocation failure while converting or storing it is reported as E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    try {
      const std::string name = to_utf8(names[0]);
      ids[0] = id_of(name);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Named arguments are not supported.
    for (UINT k = 1; k < count; ++k) ids[k] = DISPID_UNKNOWN;
    // Any further names are argument names. Each gets DISPID_UNKNOWN and the call fails as a
    // whole, although ids[0] is still filled.
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  // Maps the id back to the name that id_of handed out and forwards the call. The inner object
  // looks the name up again on every call.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* argument_error) override {
    std::string name;
    // The default member is the collections' Item, called with no name.
    if (id != DISPID_VALUE) {
      // Ids are 1-based indexes into names_, so id 3 means names_[2]. Negative ids, and ids id_of
      // never handed out, are rejected; DISPID_VALUE (0) never reaches this check.
      if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
      name = names_[static_cast<size_t>(id) - 1];
    }
    // For DISPID_VALUE the name stays empty, and the inner object receives the empty name as its
    // default member.
    return invoke_by_name(inner_, name, flags, params, result, exception, argument_error);
  }

 private:
  // The destructor is private, so the object is destroyed only through Release. It unregisters the
  // address before dropping the inner reference.
  ~Exported_Object() {
    remember(this, false);
    inner_->release();
  }

  // The search is linear and ignores case, so asking for "Item" after "item" returns the same id.
  // A new name is appended and gets its 1-based position: the first name is 1.
  DISPID id_of(const std::string& name) {
    for (size_t k = 0; k < names_.size(); ++k) {
      if (same_ignoring_case(names_[k], name)) return static_cast<DISPID>(k + 1);
    }
    names_.push_back(name);
    return static_cast<DISPID>(names_.size());
  }

  // Starts at 1 because a new object already carries the reference its creator returns.
  std::atomic<ULONG> references_{1};
  Dispatch* inner_;
  // Only grows, never shrinks, so an id once handed out stays valid for the object's life.
  std::vector<std::string> names_;
};

// A client's IDispatch seen by the component.
class Imported_Object final : public Dispatch {
 public:
  // Holds a reference to the client's object for as long as the wrapper lives; the destructor
  // releases it.
  explicit Imported_Object(IDispatch* outer) : outer_(outer) { outer_->AddRef(); }
  IDispatch* outer() const { return outer_; }

  // Answers for the wrapper, never for the client object: asking for IDispatch here yields this
  // Dispatch, not outer_.
  Hresult query_interface(const Guid& iid, void** out) override {
    if (out == nullptr) return k_e_pointer;
    if (iid == k_iid_unknown || iid == k_iid_dispatch) {
      add_ref();
      *out = static_cast<Dispatch*>(this);
      return k_s_ok;
    }
    *out = nullptr;
    return k_e_no_interface;
  }
  uint32_t add_ref() override { return ++references_; }
  uint32_t release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  Hresult invoke(std::string_view name, uint16_t kind, Variant* args, size_t count, Variant* result,
                 Exception_Info* error) override;

 private:
  ~Imported_Object() { outer_->Release(); }

  std::atomic<uint32_t> references_{1};
  IDispatch* outer_;
};

// VARIANTs that are cleared when the call is over.
struct Variant_Array {
  std::vector<VARIANT> items;
  // VariantInit gives each item VT_EMPTY, so the destructor's VariantClear is valid even for items
  // that an early return left unfilled.
  explicit Variant_Array(size_t n) : items(n) {
    for (VARIANT& v : items) VariantInit(&v);
  }
  ~Variant_Array() {
    for (VARIANT& v : items) VariantClear(&v);
  }
};

// Frees the three strings an Invoke may have put into the EXCEPINFO. SysFreeString accepts null,
// so fields left unset need no check.
void clear_exception(EXCEPINFO* info) {
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
}

// Resolves the name to a dispatch id, converts the arguments to VARIANTs in reverse order,
// invokes, then converts the result and the changed arguments back.
Hresult Imported_Object::invoke(std::string_view name, uint16_t kind, Variant* args, size_t count,
                                Variant* result, Exception_Info* error) {
  try {
    std::wstring wide = to_wide(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_VALUE;
    // The empty name means the default member and is called as DISPID_VALUE without a lookup.
    if (!name.empty() &&
        FAILED(outer_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
      return k_disp_e_member_not_found;
    }
    // The argument limit is checked after the name lookup, so an unknown member is reported ahead
    // of too many arguments.
    if (count > k_max_arguments) return k_disp_e_bad_param_count;
    // Values, and for each argument that may be written back a holder
    // passed by reference, as script code passes its variables.
    const bool put = (kind & k_invoke_put) != 0;
    // values owns the converted VARIANTs and clears them on every return. passed holds bitwise
    // copies of, or references into, values and is never cleared itself, so each owned resource is
    // freed once.
    Variant_Array values(count);
    std::vector<VARIANT> passed(count);
    for (size_t k = 0; k < count; ++k) {
      if (!to_variant(args[k], &values.items[k])) return k_e_out_of_memory;
      // rgvarg order is reversed: with three arguments, args[0] goes to passed[2] and args[2] to
      // passed[0].
      VARIANT& p = passed[count - 1 - k];  // last argument first
      VariantInit(&p);
      // Property puts and omitted arguments go by value. A put's arguments are not written back,
      // and an omitted argument has to reach the callee as the VT_ERROR marker itself rather than
      // behind a reference.
      if (put || args[k].is_missing()) {
        p = values.items[k];
      } else {
        // Any other argument goes as a VT_BYREF|VT_VARIANT pointing at the owned value, so the
        // callee can change it the way script code changes a variable.
        V_VT(&p) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&p) = &values.items[k];
      }
    }
    // For a put, rgvarg[0] (the last argument) is named DISPID_PROPERTYPUT, as IDispatch requires
    // for property assignment.
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{passed.data(), put ? &put_id : nullptr, static_cast<UINT>(count),
                      put ? 1u : 0u};
    WORD flags = 0;
    if (kind & k_invoke_method) flags |= DISPATCH_METHOD;
    if (kind & k_invoke_get) flags |= DISPATCH_PROPERTYGET;
    // A put replaces any method or get bits instead of adding to them.
    if (put) flags = DISPATCH_PROPERTYPUT;
    VARIANT value;
    VariantInit(&value);
    EXCEPINFO exception{};
    UINT argument_error = 0;
    // A put passes a null result pointer, because property assignment returns no value.
    const HRESULT hr = outer_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                      put ? nullptr : &value, &exception, &argument_error);
    if (hr == DISP_E_EXCEPTION) {
      // pfnDeferredFillIn lets the callee fill the record late, so it has to run before any field
      // is read.
      if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
      if (error != nullptr) {
        error->number = error_number_of(exception);
        error->source = from_bstr(exception.bstrSource);
        error->description = from_bstr(exception.bstrDescription);
      }
      // The strings have already been copied into *error, so the EXCEPINFO's own BSTRs are freed
      // on this path whether or not error is null.
      clear_exception(&exception);
      VariantClear(&value);
      return k_disp_e_exception;
    }
    if (FAILED(hr)) {
      VariantClear(&value);
      return hr;
    }
    // Each argument that was not omitted takes the value the callee left in values. An argument
    // whose new value has no Variant counterpart keeps its old value.
    for (size_t k = 0; k < count && !put; ++k) {
      if (args[k].is_missing()) continue;
      Variant back;
      if (from_variant(values.items[k], &back)) args[k] = std::move(back);
    }
    Variant converted;
    const bool ok = from_variant(value, &converted);
    VariantClear(&value);
    // A result that cannot be converted is reported only after the arguments have been written
    // back.
    if (!ok) return k_disp_e_type_mismatch;
    if (result != nullptr) *result = std::move(converted);
    return k_s_ok;
  } catch (const std::bad_alloc&) {
    return k_e_out_of_memory;
  }
}

// Reads a one-dimensional SAFEARRAY of VARIANT, R8, R4, I4 or I2 into doubles, honouring its lower
// bound: bounds 1..3 give three elements. An upper bound below the lower bound gives an empty
// vector. Any other element type, a failed read, or an element that does not convert to a double
// fails the whole array, and *out may then hold the elements read so far.
bool reals_from_array(SAFEARRAY* array, VARTYPE element, std::vector<double>* out) {
  if (array == nullptr || SafeArrayGetDim(array) != 1) return false;
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high))) {
    return false;
  }
  out->clear();
  for (LONG k = low; k <= high; ++k) {
    VARIANT item;
    VariantInit(&item);
    if (element == VT_VARIANT) {
      if (FAILED(SafeArrayGetElement(array, &k, &item))) return false;
    } else if (element == VT_R8) {
      V_VT(&item) = VT_R8;
      if (FAILED(SafeArrayGetElement(array, &k, &V_R8(&item)))) return false;
    } else if (element == VT_R4) {
      V_VT(&item) = VT_R4;
      if (FAILED(SafeArrayGetElement(array, &k, &V_R4(&item)))) return false;
    } else if (element == VT_I4) {
      V_VT(&item) = VT_I4;
      if (FAILED(SafeArrayGetElement(array, &k, &V_I4(&item)))) return false;
    } else if (element == VT_I2) {
      V_VT(&item) = VT_I2;
      if (FAILED(SafeArrayGetElement(array, &k, &V_I2(&item)))) return false;
    } else {
      return false;
    }
    // The conversion is done in place, so a VT_VARIANT element holding text that reads as a number
    // also becomes a double. The VariantClear that follows frees whatever SafeArrayGetElement
    // copied out.
    const HRESULT hr = VariantChangeType(&item, &item, 0, VT_R8);
    // The value is read before VariantClear resets item, and it is used only if the conversion
    // succeeded.
    const double value = V_R8(&item);
    VariantClear(&item);
    if (FAILED(hr)) return false;
    out->push_back(value);
  }
  return true;
}

}  // namespace

// An Imported_Object is unwrapped: the client gets its own IDispatch back with a new reference
// instead of a wrapper around a wrapper. dynamic_cast works here because every Dispatch can be
// asked, while IDispatch pointers from clients are recognised through is_ours instead.
IDispatch* export_object(Dispatch* object) {
  if (object == nullptr) return nullptr;
  if (auto* imported = dynamic_cast<Imported_Object*>(object)) {
    imported->outer()->AddRef();
    return imported->outer();
  }
  return new Exported_Object(object);
}

// Mirrors export_object: an Exported_Object of this module hands back its inner Dispatch with a
// new reference.
Dispatch* import_object(IDispatch* object) {
  if (object == nullptr) return nullptr;
  if (is_ours(object)) {
    Dispatch* inner = static_cast<Exported_Object*>(object)->inner();
    inner->add_ref();
    return inner;
  }
  return new Imported_Object(object);
}

// Follows VARIANT references first, then copies out a typed reference so the type switch sees
// plain values. plain is cleared at the end, which frees any BSTR, interface or array that
// VariantCopyInd produced.
bool from_variant(const VARIANT& in, Variant* out) {
  const VARIANT* v = &in;
  while (V_VT(v) == (VT_BYREF | VT_VARIANT)) v = V_VARIANTREF(v);
  VARIANT plain;
  VariantInit(&plain);
  // A typed reference such as VT_BYREF|VT_BSTR is copied to its value type. The const_cast is
  // needed only because VariantCopyInd takes a non-const source.
  if (V_VT(v) & VT_BYREF) {
    if (FAILED(VariantCopyInd(&plain, const_cast<VARIANT*>(v)))) return false;
    v = &plain;
  }
  bool ok = true;
  const VARTYPE type = V_VT(v);
  // Any array becomes a list of reals. Element types that reals_from_array does not read make the
  // conversion fail.
  if (type & VT_ARRAY) {
    std::vector<double> reals;
    ok = reals_from_array(V_ARRAY(v), type & VT_TYPEMASK, &reals);
    if (ok) *out = Variant(std::move(reals));
  } else {
    switch (type) {
      case VT_EMPTY:
      case VT_NULL:
        *out = Variant();
        break;
      // DISP_E_PARAMNOTFOUND is how an omitted optional argument arrives; any other error code
      // becomes a plain integer.
      case VT_ERROR:
        *out = V_ERROR(v) == DISP_E_PARAMNOTFOUND ? Variant::missing()
                                                  : Variant(static_cast<int32_t>(V_ERROR(v)));
        break;
      case VT_BOOL:
        *out = Variant(V_BOOL(v) != VARIANT_FALSE);
        break;
      // These types always fit in 32 signed bits, so they become integers.
      case VT_I1:
      case VT_UI1:
      case VT_I2:
      case VT_UI2:
      case VT_I4:
      case VT_INT: {
        VARIANT n;
        VariantInit(&n);
        ok = SUCCEEDED(VariantChangeType(&n, const_cast<VARIANT*>(v), 0, VT_I4));
        if (ok) *out = Variant(static_cast<int32_t>(V_I4(&n)));
        break;
      }
      // These types can exceed the signed 32-bit range or carry fractions, dates or currency, so
      // they become reals. For example, a VT_UI4 of 3000000000 becomes 3e9.
      case VT_UI4:
      case VT_UINT:
      case VT_I8:
      case VT_UI8:
      case VT_R4:
      case VT_R8:
      case VT_CY:
      case VT_DATE:
      case VT_DECIMAL: {
        VARIANT n;
        VariantInit(&n);
        ok = SUCCEEDED(VariantChangeType(&n, const_cast<VARIANT*>(v), 0, VT_R8));
        if (ok) *out = Variant(V_R8(&n));
        break;
      }
      case VT_BSTR:
        *out = Variant(from_bstr(V_BSTR(v)));
        break;
      // import_object returns a new reference, and the release balances that reference once the
      // Variant has been built from it.
      case VT_DISPATCH: {
        Dispatch* object = import_object(V_DISPATCH(v));
        *out = Variant(object);
        if (object != nullptr) object->release();
        break;
      }
      // An IUnknown is accepted only if it also answers IDispatch. A null IUnknown becomes a null
      // object.
      case VT_UNKNOWN: {
        IDispatch* dispatch = nullptr;
        if (V_UNKNOWN(v) != nullptr && FAILED(V_UNKNOWN(v)->QueryInterface(
                                           IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
          ok = false;
          break;
        }
        Dispatch* object = import_object(dispatch);
        if (dispatch != nullptr) dispatch->Release();
        *out = Variant(object);
        if (object != nullptr) object->release();
        break;
      }
      default:
        ok = false;
    }
  }
  VariantClear(&plain);
  return ok;
}

// out is initialised first, so after a false return it is VT_EMPTY and can still be cleared.
bool to_variant(const Variant& in, VARIANT* out) {
  VariantInit(out);
  switch (in.kind()) {
    case Variant::Kind::empty:
      return true;
    case Variant::Kind::missing:
      V_VT(out) = VT_ERROR;
      V_ERROR(out) = DISP_E_PARAMNOTFOUND;
      return true;
    case Variant::Kind::boolean:
      V_VT(out) = VT_BOOL;
      V_BOOL(out) = in.to_bool() ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    case Variant::Kind::integer:
      V_VT(out) = VT_I4;
      V_I4(out) = in.to_long();
      return true;
    case Variant::Kind::real:
      V_VT(out) = VT_R8;
      V_R8(out) = in.to_double();
      return true;
    case Variant::Kind::text: {
      const std::string text = in.to_text();
      BSTR b = to_bstr(text);
      // A null BSTR stands for empty text, so a null result counts as a failure only when there
      // was text to allocate.
      if (b == nullptr && !text.empty()) return false;
      V_VT(out) = VT_BSTR;
      V_BSTR(out) = b;
      return true;
    }
    case Variant::Kind::object:
      V_VT(out) = VT_DISPATCH;
      // export_object returns a new reference, which the VARIANT now owns and VariantClear
      // releases.
      V_DISPATCH(out) = export_object(in.to_object());
      return true;
    case Variant::Kind::reals: {
      const std::vector<double>& reals = in.to_reals();
      // A zero-based VT_R8 vector. An empty list gives an array of length zero, not a failure.
      SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(reals.size()));
      if (array == nullptr) return false;
      for (LONG k = 0; k < static_cast<LONG>(reals.size()); ++k) {
        double value = reals[static_cast<size_t>(k)];
        SafeArrayPutElement(array, &k, &value);
      }
      V_VT(out) = VT_ARRAY | VT_R8;
      V_ARRAY(out) = array;
      return true;
    }
  }
  // Reached only for a kind value outside the enumeration.
  return false;
}

// Error 11 becomes 0x800A000B. Zero, which names no error, becomes E_FAIL. Negative numbers and
// numbers above 0xFFFF are taken to be result codes already and are passed through unchanged.
HRESULT result_of_error(int32_t number) {
  if (number > 0 && number <= k_largest_runtime_error) {
    return static_cast<HRESULT>(k_control_facility | static_cast<uint32_t>(number));
  }
  if (number == 0) return E_FAIL;
  return static_cast<HRESULT>(number);
}

// Inverse of result_of_error: a nonzero wCode wins; a control-facility scode yields its low 16
// bits (0x800A000B gives 11); any other scode is returned as the number itself.
int32_t error_number_of(const EXCEPINFO& info) {
  if (info.wCode != 0) return info.wCode;
  const auto code = static_cast<uint32_t>(info.scode);
  if ((code & 0xFFFF0000u) == k_control_facility) return static_cast<int32_t>(code & 0xFFFF);
  return static_cast<int32_t>(code);
}

// The record is zeroed first, so wCode is 0 and error_number_of on the client's side reads the
// number from scode.
void fill_exception(const Exception_Info& error, EXCEPINFO* info) {
  if (info == nullptr) return;
  *info = EXCEPINFO{};
  info->scode = result_of_error(error.number);
  info->bstrSource = to_bstr(error.source);
  info->bstrDescription = to_bstr(error.description);
}

// Builds an error object holding the failing interface, source and description, and sets it as the
// thread's current error. If CreateErrorInfo fails, nothing is recorded, but the result code is
// still returned.
HRESULT raise_error_info(const Exception_Info& error, REFIID iid) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    const std::wstring source = to_wide(error.source);
    const std::wstring description = to_wide(error.description);
    // The const_casts only suit the API's non-const parameters. source and description stay alive
    // until after both setters return.
    create->SetSource(const_cast<LPOLESTR>(source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      // SetErrorInfo takes its own reference, so the local one is released afterwards.
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return result_of_error(error.number);
}

// Checks the named arguments and the count, converts rgvarg into call-order Variants while
// remembering each source VARIANT, and calls the Dispatch. It then writes values back into the
// by-reference sources and converts the result.
HRESULT invoke_by_name(Dispatch* target, std::string_view name, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* exception, UINT* argument_error) {
  if (params == nullptr) return E_INVALIDARG;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // The only named argument understood is a property's new value.
  if (params->cNamedArgs > (put ? 1u : 0u)) return DISP_E_NONAMEDARGS;
  // With a put, the one named argument allowed must be the property's new value.
  if (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
    return DISP_E_NONAMEDARGS;
  }
  const size_t count = params->cArgs;
  // Checked before anything is allocated.
  if (count > k_max_arguments) return DISP_E_BADPARAMCOUNT;
  try {
    // rgvarg holds the last argument first; a property's new value (the
    // named argument) comes first of all and goes last.
    std::vector<Variant> args(count);
    std::vector<VARIANT*> sources(count);
    for (size_t k = 0; k < count; ++k) {
      // rgvarg is reversed: with three arguments, rgvarg[0] lands at position 2 and rgvarg[2] at
      // 0. For a put the named value sits in rgvarg[0], so it also lands last, where
      // Dispatch::invoke expects a put's value.
      const size_t position =
          params->cNamedArgs == 1 ? (k == 0 ? count - 1 : count - 1 - k) : count - 1 - k;
      sources[position] = &params->rgvarg[k];
      if (!from_variant(params->rgvarg[k], &args[position])) {
        // Reports the rgvarg index rather than the call-order position, as IDispatch callers
        // expect.
        if (argument_error != nullptr) *argument_error = static_cast<UINT>(k);
        return DISP_E_TYPEMISMATCH;
      }
    }
    uint16_t kind = 0;
    if (flags & DISPATCH_METHOD) kind |= k_invoke_method;
    if (flags & DISPATCH_PROPERTYGET) kind |= k_invoke_get;
    // A put or putref replaces the method and get bits, and a putref is passed on as a plain put.
    if (put) kind = k_invoke_put;
    Variant value;
    Exception_Info error;
    const Hresult hr = target->invoke(name, kind, args.data(), count, &value, &error);
    // Only k_disp_e_exception carries *error; any other failure is returned unchanged.
    if (hr == k_disp_e_exception) {
      fill_exception(error, exception);
      return DISP_E_EXCEPTION;
    }
    if (!succeeded(hr)) return hr;
    // Write back what the callee changed into arguments passed by reference.
    for (size_t k = 0; k < count; ++k) {
      VARIANT* source = sources[k];
      // Only sources the caller passed by reference are written, and each one is rewritten whether
      // or not the callee changed it.
      if ((V_VT(source) & VT_BYREF) == 0) continue;
      VARIANT back;
      if (!to_variant(args[k], &back)) return E_OUTOFMEMORY;
      VARIANT* target_variant = source;
      // Follows chains of VARIANT references to the VARIANT that holds the value.
      while (V_VT(target_variant) == (VT_BYREF | VT_VARIANT)) {
        target_variant = V_VARIANTREF(target_variant);
      }
      // A plain VARIANT at the end of the chain takes back directly: its old contents are cleared
      // first, and back's resources pass to it without a copy.
      if ((V_VT(target_variant) & VT_BYREF) == 0) {
        VariantClear(target_variant);
        *target_variant = back;
        continue;
      }
      // A typed reference (BSTR*, IDispatch*, ...) keeps its type.
      const VARTYPE type = V_VT(target_variant) & ~VT_BYREF;
      VARIANT typed;
      VariantInit(&typed);
      // The new value is converted to the reference's type, and if that fails the caller's
      // variable keeps its old value. back is cleared either way, and typed owns the converted
      // value.
      const HRESULT changed = VariantChangeType(&typed, &back, 0, type);
      VariantClear(&back);
      if (FAILED(changed)) continue;
      switch (type) {
        case VT_BSTR:
          // The old string is freed and the new BSTR passes to the caller's variable.
          SysFreeString(*V_BSTRREF(target_variant));
          *V_BSTRREF(target_variant) = V_BSTR(&typed);
          break;
        case VT_DISPATCH:
          // The caller's old interface reference is released before the one from typed takes its
          // place.
          if (*V_DISPATCHREF(target_variant) != nullptr)
            (*V_DISPATCHREF(target_variant))->Release();
          *V_DISPATCHREF(target_variant) = V_DISPATCH(&typed);
          break;
        case VT_R8:
          *V_R8REF(target_variant) = V_R8(&typed);
          break;
        case VT_I4:
          *V_I4REF(target_variant) = V_I4(&typed);
          break;
        case VT_I2:
          *V_I2REF(target_variant) = V_I2(&typed);
          break;
        case VT_BOOL:
          *V_BOOLREF(target_variant) = V_BOOL(&typed);
          break;
        default:
          // Typed references of any other type are left unchanged, and the converted value is
          // freed.
          VariantClear(&typed);
      }
    }
    // The result is converted only after every write-back has been done.
    if (result != nullptr) {
      VariantInit(result);
      if (!to_variant(value, result)) return E_OUTOFMEMORY;
    }
    return S_OK;
  } catch (const Automation_Error& e) {
    // A value that does not convert (to_long of a huge double, ...).
    fill_exception({e.number(), e.source(), e.description()}, exception);
    return DISP_E_EXCEPTION;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace qz::pilko::platform
