// Pilko.dll as COM clients use it: created by ProgID, every member called by
// name through IDispatch, the dual interface's vtable and type library, the
// errors, LTov.DxfDrawing, and the library's entry points. Runs under Wine
// after pilko_register has registered the DLL.
#include <windows.h>

#include <oleauto.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <olectl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ltov.h"
#include "pilko/com/registration.h"
#include "pilko/fake_drawing.h"
#include "pilko/platform/com_bridge_win32.h"
#include "pilko/platform/wide_text.h"

namespace qz::pilko {
namespace {

namespace fs = std::filesystem;
using platform::Object;
using ::testing::ElementsAre;

// The names in dispatch order. The tests expect k_members[k] to have DISPID k + 1 and to be
// function k of the type library.
const char* const k_members[] = {"LetDrawObj",  "ShowTovForm",   "GetCADText",  "ModifyCADText",
                                 "MultiAdd",    "MultiMultiply", "FunAdd",      "FunSubtract",
                                 "FunMultiply", "FunDivision",   "EvaluateExpr"};

class Com_Environment : public ::testing::Environment {
 public:
  // COM is initialized once for the whole test program, in a single-threaded apartment, before the
  // first test and uninitialized after the last.
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }
  void TearDown() override { CoUninitialize(); }
};
// Registering at namespace scope makes gtest run the environment, and gtest takes ownership of the
// new object.
const auto* const k_environment = ::testing::AddGlobalTestEnvironment(new Com_Environment);

// A VARIANT that clears itself.
struct Value {
  // v is public so that tests can pass &v straight to call and Invoke.
  VARIANT v;
  Value() { VariantInit(&v); }
  explicit Value(const wchar_t* text) : Value() {
    V_VT(&v) = VT_BSTR;
    // The allocated BSTR belongs to the variant and is freed by VariantClear in the destructor.
    V_BSTR(&v) = SysAllocString(text);
  }
  explicit Value(double number) : Value() {
    V_VT(&v) = VT_R8;
    V_R8(&v) = number;
  }
  explicit Value(IDispatch* object) : Value() {
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    // This extra reference is the one VariantClear releases, so the caller keeps its own.
    if (object != nullptr) object->AddRef();
  }
  ~Value() { VariantClear(&v); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  std::wstring text() const {
    // Any type other than BSTR gives "<not text>", which no expected text equals.
    return V_VT(&v) == VT_BSTR ? std::wstring(V_BSTR(&v)) : L"<not text>";
  }
};

// An automation failure as the caller sees it.
struct Failure {
  // Both results stay S_OK unless Invoke reported DISP_E_EXCEPTION.
  HRESULT result = S_OK;
  HRESULT scode = S_OK;
  std::wstring source;
  std::wstring description;
};

// Calls member `name` of `object` by name, arguments in call order.
HRESULT call(IDispatch* object, const wchar_t* name, std::vector<VARIANT*> args, VARIANT* result,
             Failure* failure = nullptr, WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed;
  // Invoke takes positional arguments last to first. For example, QueuePoint(x, y) is passed as
  // rgvarg = {y, x}. The copies are shallow: the caller's Value objects still own the contents,
  // which is why nothing here clears them.
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**it);
  // The zero count means no named arguments, so every argument is positional.
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO info{};
  UINT argument_error = 0;
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info,
                      &argument_error);
  // Only DISP_E_EXCEPTION fills EXCEPINFO, so only then are its fields copied out.
  if (hr == DISP_E_EXCEPTION && failure != nullptr) {
    failure->result = hr;
    failure->scode = info.scode;
    failure->source = info.bstrSource != nullptr ? info.bstrSource : L"";
    failure->description = info.bstrDescription != nullptr ? info.bstrDescription : L"";
  }
  // SysFreeString accepts null, so the strings are freed whether or not Invoke filled them.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

// A failed call gives "<failed>" and a non-text result gives "<not text>". Both differ from the
// empty text some members return on purpose.
std::wstring text_of(IDispatch* object, const wchar_t* member) {
  Value result;
  const HRESULT hr = call(object, member, {}, &result.v);
  if (FAILED(hr)) return L"<failed>";
  return result.text();
}

// Returns null when the ProgID is unknown or creation in-process fails. Otherwise the caller owns
// the single reference returned.
IDispatch* create(const wchar_t* prog_id) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(prog_id, &clsid))) return nullptr;
  IDispatch* object = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&object)))) {
    return nullptr;
  }
  return object;
}

std::string dll_path() {
  const char* path = std::getenv("PILKO_DLL");
  return path != nullptr ? path : "";
}

// Wine sees the build folder under Z:.
std::wstring windows_path(const std::string& unix_path) {
  // For example, "/b/Pilko.dll" becomes "Z:\b\Pilko.dll".
  std::wstring path = L"Z:" + platform::to_wide(unix_path);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

class Com_Client : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test works on a new instance.
    tov_ = create(L"LTov.clsTov");
    ASSERT_NE(tov_, nullptr) << "LTov.clsTov is not registered";
  }
  void TearDown() override {
    if (tov_ != nullptr) {
      // The drawing is shared by every instance: leave none behind.
      Value nothing(static_cast<IDispatch*>(nullptr));
      // A null IDispatch clears the drawing; the call's result is not checked here.
      call(tov_, L"LetDrawObj", {&nothing.v}, nullptr);
      tov_->Release();
    }
  }

  IDispatch* tov_ = nullptr;
};

TEST_F(Com_Client, MembersHaveTheirDispatchSlotsInOrder) {
  for (size_t k = 0; k < std::size(k_members); ++k) {
    std::wstring name = platform::to_wide(k_members[k]);
    LPOLESTR names[] = {name.data()};
    DISPID id = -1;
    // Each name must map to its position in k_members plus one.
    ASSERT_HRESULT_SUCCEEDED(tov_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(id, static_cast<DISPID>(k + 1)) << k_members[k];
    // Letter case does not matter to late binding.
    for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
    // The same DISPID must come back for the lower-case form of the name.
    ASSERT_HRESULT_SUCCEEDED(tov_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(id, static_cast<DISPID>(k + 1)) << k_members[k];
  }
  // A name that is none of the members must be refused with DISP_E_UNKNOWNNAME.
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Utility")};
  DISPID id = 0;
  EXPECT_EQ(tov_->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNNAME);
}

TEST_F(Com_Client, TheTypeLibraryDescribesTheDualInterface) {
  UINT count = 0;
  ASSERT_HRESULT_SUCCEEDED(tov_->GetTypeInfoCount(&count));
  ASSERT_EQ(count, 1u);
  ITypeInfo* dispatch_view = nullptr;
  ASSERT_HRESULT_SUCCEEDED(tov_->GetTypeInfo(0, LOCALE_USER_DEFAULT, &dispatch_view));
  // The vtable view of the dual interface.
  HREFTYPE vtable_ref = 0;
  ITypeInfo* info = dispatch_view;
  // For a dual interface, index -1 yields the vtable type info, which is then checked. When that
  // step fails, the dispatch view itself is checked. Either way, info holds the only reference,
  // which is released at the end.
  if (SUCCEEDED(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable_ref))) {
    ASSERT_HRESULT_SUCCEEDED(dispatch_view->GetRefTypeInfo(vtable_ref, &info));
    dispatch_view->Release();
  }
  TYPEATTR* attributes = nullptr;
  ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attributes));
  EXPECT_TRUE(IsEqualGUID(attributes->guid, IID__clsTov));
  EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
  EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
  ASSERT_EQ(attributes->cFuncs, std::size(k_members));
  info->ReleaseTypeAttr(attributes);
  for (UINT k = 0; k < std::size(k_members); ++k) {
    FUNCDESC* function = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetFuncDesc(k, &function));
    BSTR name = nullptr;
    info->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr);
    EXPECT_EQ(platform::to_utf8(name != nullptr ? name : L""), k_members[k]);
    SysFreeString(name);
    EXPECT_EQ(function->memid, static_cast<MEMBERID>(k + 1)) << k_members[k];
    // After IUnknown's three and IDispatch's four slots.
    EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + k) * sizeof(void*))) << k_members[k];
    const std::string member = k_members[k];
    if (member == "ModifyCADText") {
      ASSERT_EQ(function->cParams, 1);
      const ELEMDESC& p = function->lprgelemdescParam[0];
      // An [in, out] BSTR parameter shows up as VT_PTR pointing to VT_BSTR.
      EXPECT_EQ(p.tdesc.vt, VT_PTR);
      EXPECT_EQ(p.tdesc.lptdesc->vt, VT_BSTR);
      EXPECT_EQ(p.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT),
                PARAMFLAG_FIN | PARAMFLAG_FOUT);
    } else if (member == "EvaluateExpr") {
      ASSERT_EQ(function->cParams, 2);
      EXPECT_EQ(function->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
      // The second parameter is the retval pointer, so its pointee's type is checked.
      EXPECT_EQ(function->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_R8);
      EXPECT_NE(function->lprgelemdescParam[1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL, 0);
    } else if (member == "LetDrawObj") {
      ASSERT_EQ(function->cParams, 1);
      EXPECT_EQ(function->lprgelemdescParam[0].tdesc.vt, VT_DISPATCH);
    }
    info->ReleaseFuncDesc(function);
  }
  info->Release();
}

TEST_F(Com_Client, EvaluateExprByName) {
  static const struct {
    const wchar_t* expr;
    double want;
  } k_values[] = {{L"1+2*3", 7}, {L"(1+2)*3", 9}, {L"2^3^2", 64}, {L"  ", 0}, {L"sqr(16)", 4}};
  for (const auto& c : k_values) {
    Value expr(c.expr);
    Value result;
    ASSERT_HRESULT_SUCCEEDED(call(tov_, L"EvaluateExpr", {&expr.v}, &result.v));
    ASSERT_EQ(V_VT(&result.v), VT_R8);
    EXPECT_DOUBLE_EQ(V_R8(&result.v), c.want);
  }
  static const struct {
    const wchar_t* expr;
    HRESULT scode;
    const wchar_t* description;
  } k_errors[] = {
      {L"(1+2", static_cast<HRESULT>(0x800403EAu), L"错误!缺少')'"},
      {L"1+2)", static_cast<HRESULT>(0x800403E9u), L"错误!多余')'"},
      {L"abc", static_cast<HRESULT>(0x800A000Du), L"错误!表达式是个常数"},
      {L"1/0", static_cast<HRESULT>(0x800A000Bu), nullptr},  // division by zero
  };
  // Each error must arrive as DISP_E_EXCEPTION, with the code in scode, source "Pilko" and a
  // non-empty description. For division by zero, any wording is accepted.
  for (const auto& c : k_errors) {
    Value expr(c.expr);
    Value result;
    Failure failure;
    EXPECT_EQ(call(tov_, L"EvaluateExpr", {&expr.v}, &result.v, &failure), DISP_E_EXCEPTION);
    EXPECT_EQ(failure.scode, c.scode) << platform::to_utf8(c.expr);
    EXPECT_EQ(failure.source, L"Pilko");
    if (c.description != nullptr) {
      EXPECT_EQ(failure.description, c.description);
    }
    EXPECT_FALSE(failure.description.empty());
  }
}

TEST_F(Com_Client, VtableCallsRaiseThroughErrorInfo) {
  _clsTov* dual = nullptr;
  ASSERT_HRESULT_SUCCEEDED(tov_->QueryInterface(IID__clsTov, reinterpret_cast<void**>(&dual)));
  double value = 0;
  BSTR expr = SysAllocString(L"1+2*3");
  // Through the vtable, the result comes back in the out parameter and the return value is S_OK.
  EXPECT_EQ(dual->EvaluateExpr(expr, &value), S_OK);
  EXPECT_EQ(value, 7);
  SysFreeString(expr);

  ISupportErrorInfo* support = nullptr;
  ASSERT_HRESULT_SUCCEEDED(
      tov_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
  // S_OK tells clients that the error object is meaningful after a failed call on this interface.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__clsTov), S_OK);
  support->Release();

  expr = SysAllocString(L"(1+2");
  // Through the vtable, the failure code is the return value itself rather than DISP_E_EXCEPTION,
  // and the details come from the thread's error object.
  EXPECT_EQ(dual->EvaluateExpr(expr, &value), static_cast<HRESULT>(0x800403EAu));
  SysFreeString(expr);
  IErrorInfo* error = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so it can be read only once.
  ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
  BSTR source = nullptr;
  BSTR description = nullptr;
  error->GetSource(&source);
  error->GetDescription(&description);
  EXPECT_STREQ(source, L"Pilko");
  EXPECT_STREQ(description, L"错误!缺少')'");
  SysFreeString(source);
  SysFreeString(description);
  error->Release();

  // ModifyCADText's argument is passed by reference; without a drawing it
  // stays as it was.
  BSTR text = SysAllocString(L"12.5");
  EXPECT_EQ(dual->ModifyCADText(&text), S_OK);
  EXPECT_STREQ(text, L"12.5");
  SysFreeString(text);
  dual->Release();
}

// The test's own fake drawing, handed to the server as an IDispatch.
class Com_Client_Fake : public Com_Client {
 protected:
  void SetUp() override {
    // The base SetUp creates tov_ first. Then drawing_ is wrapped in draw_ through Object::adopt,
    // and exported_, an IDispatch for it, is given to the server as its drawing.
    Com_Client::SetUp();
    log_ = std::make_shared<test::Call_Log>();
    drawing_ = new test::Fake_Drawing(log_);
    draw_ = Object::adopt(drawing_);
    exported_ = platform::export_object(drawing_);
    Value draw(exported_);
    ASSERT_HRESULT_SUCCEEDED(call(tov_, L"LetDrawObj", {&draw.v}, nullptr));
  }
  void TearDown() override {
    // The base TearDown clears the server's drawing before exported_'s own reference is released.
    Com_Client::TearDown();
    if (exported_ != nullptr) exported_->Release();
  }
  // Adds a text entity with this content to the fake drawing and returns it.
  Object text(const std::string& content) { return drawing_->add_entity("AcDbText", content); }

  std::shared_ptr<test::Call_Log> log_;
  test::Fake_Drawing* drawing_ = nullptr;
  Object draw_;
  IDispatch* exported_ = nullptr;
};

TEST_F(Com_Client_Fake, GetCADTextCallsTheDrawingByNameInOrder) {
  drawing_->pick(text("12.50 m"));
  // The picked text "12.50 m" comes back as "12.5". The log records the calls the server made on
  // the drawing, in order.
  EXPECT_EQ(text_of(tov_, L"GetCADText"), L"12.5");
  EXPECT_THAT(*log_,
              ElementsAre("Drawing.Utility", "Utility.GetEntity(<empty>, <empty>, 请选择数字)",
                          "Text.ObjectName", "Text.TextString"));
}

TEST_F(Com_Client_Fake, EveryDrawingMemberByName) {
  drawing_->pick(text("3"));
  drawing_->pick(text("4 pcs"));
  // Each Fun member consumes two picks. Here "3" and "4 pcs" give "3+4", and the text is built,
  // not evaluated.
  EXPECT_EQ(text_of(tov_, L"FunAdd"), L"3+4");
  drawing_->pick(text("9"));
  drawing_->pick(text("4"));
  EXPECT_EQ(text_of(tov_, L"FunSubtract"), L"9-4");
  drawing_->pick(text("2"));
  drawing_->pick(drawing_->add_entity("AcDbCircle"));
  // A circle instead of a second text makes the result "0".
  EXPECT_EQ(text_of(tov_, L"FunMultiply"), L"0");
  drawing_->pick(text("8"));
  drawing_->press_escape();
  // Escape at the second pick makes FunDivision give the empty text.
  EXPECT_EQ(text_of(tov_, L"FunDivision"), L"");

  // The window selection holds three texts, and the two points are its corners. The non-numeric
  // "x" enters as 0, giving "1+2+0" and "1*2*0".
  drawing_->window = {text("1"), text("2"), text("x")};
  drawing_->point(0, 0);
  drawing_->point(10, 10);
  EXPECT_EQ(text_of(tov_, L"MultiAdd"), L"1+2+0");
  drawing_->point(0, 0);
  drawing_->point(10, 10);
  EXPECT_EQ(text_of(tov_, L"MultiMultiply"), L"1*2*0");
  // MultiAdd and MultiMultiply both work through one selection set named TEXTSET, and the count of
  // one shows that no second set was left.
  EXPECT_EQ(drawing_->sets().count("TEXTSET"), 1u);

  // ModifyCADText through a reference, as script variables are passed.
  const Object target = text("5");
  drawing_->pick(target);
  Value held(L"42.00");
  VARIANT by_reference;
  VariantInit(&by_reference);
  // Script variables arrive as VT_BYREF | VT_VARIANT, pointing at the caller's own VARIANT.
  V_VT(&by_reference) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&by_reference) = &held.v;
  // Clearing the log leaves only ModifyCADText's calls to be checked.
  log_->clear();
  ASSERT_HRESULT_SUCCEEDED(call(tov_, L"ModifyCADText", {&by_reference}, nullptr));
  // The new text must reach the picked entity, and the caller's variable must keep its value.
  EXPECT_EQ(static_cast<test::Fake_Entity*>(target.get())->text(), "42.00");
  EXPECT_EQ(held.text(), L"42.00");
  EXPECT_THAT(
      *log_, ElementsAre("Drawing.Utility", "Utility.GetEntity(<empty>, <empty>, 请选择待修改数字)",
                         "Text.ObjectName", "Text.TextString=42.00"));
}

// LetDrawObj takes the drawing by value ([in] IDispatch*): a script or
// macro that passes its variable by reference gets the drawing used and
// its variable left holding the same object.
TEST_F(Com_Client_Fake, LetDrawObjTakesTheDrawingByValueFromAReferenceToo) {
  IDispatch* variable = exported_;
  VARIANT typed_reference;
  VariantInit(&typed_reference);
  V_VT(&typed_reference) = VT_BYREF | VT_DISPATCH;
  V_DISPATCHREF(&typed_reference) = &variable;
  Value held(exported_);
  VARIANT variant_reference;
  VariantInit(&variant_reference);
  V_VT(&variant_reference) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&variant_reference) = &held.v;
  // Both forms of reference are tried: a typed VT_BYREF | VT_DISPATCH and a VT_BYREF | VT_VARIANT.
  for (VARIANT* argument : {&typed_reference, &variant_reference}) {
    Value nothing;
    // The drawing is cleared first, and the empty GetCADText proves it is gone. The next "7.5"
    // then shows that LetDrawObj alone set it again.
    ASSERT_HRESULT_SUCCEEDED(call(tov_, L"LetDrawObj", {&nothing.v}, nullptr));
    EXPECT_EQ(text_of(tov_, L"GetCADText"), L"");
    ASSERT_HRESULT_SUCCEEDED(call(tov_, L"LetDrawObj", {argument}, nullptr));
    drawing_->pick(text("7.5"));
    EXPECT_EQ(text_of(tov_, L"GetCADText"), L"7.5");
  }
  // Neither reference was overwritten or released: both still hold exported_.
  EXPECT_EQ(variable, exported_);
  ASSERT_EQ(V_VT(&held.v), VT_DISPATCH);
  EXPECT_EQ(V_DISPATCH(&held.v), exported_);
}

TEST_F(Com_Client, AnObjectWithoutTheMembersGivesTheEmptyText) {
  // clsTov itself has none of a drawing's members.
  Value draw(tov_);
  // Value adds a reference to tov_, and the server holds it as its drawing until TearDown's
  // LetDrawObj with null.
  ASSERT_HRESULT_SUCCEEDED(call(tov_, L"LetDrawObj", {&draw.v}, nullptr));
  for (const wchar_t* member : {L"GetCADText", L"MultiAdd", L"MultiMultiply", L"FunAdd",
                                L"FunSubtract", L"FunMultiply", L"FunDivision"}) {
    EXPECT_EQ(text_of(tov_, member), L"") << platform::to_utf8(member);
  }
  Value text(L"1");
  // ModifyCADText still succeeds with such a drawing.
  EXPECT_HRESULT_SUCCEEDED(call(tov_, L"ModifyCADText", {&text.v}, nullptr));
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Com_Client, DxfDrawingByProgId) {
  std::random_device seed;
  // A random folder name keeps concurrent runs apart, and the folder is removed at the end.
  const fs::path folder = fs::temp_directory_path() / ("pilko-com-" + std::to_string(seed()));
  fs::create_directories(folder);
  const fs::path file = folder / "small.dxf";
  // The test works on a copy, because ModifyCADText writes to the file.
  fs::copy_file(fs::path(PILKO_TEST_SOURCE_DIR) / "data" / "small.dxf", file);
  const std::string before = read_bytes(file);

  IDispatch* drawing = create(L"LTov.DxfDrawing");
  ASSERT_NE(drawing, nullptr);
  Value path(file.wstring().c_str());
  ASSERT_HRESULT_SUCCEEDED(call(drawing, L"Open", {&path.v}, nullptr));
  Value draw(drawing);
  ASSERT_HRESULT_SUCCEEDED(call(tov_, L"LetDrawObj", {&draw.v}, nullptr));

  Value a(L"2A"), b(L"2B");
  // QueueEntity and QueuePoint line up the answers the drawing gives to the next picks and points,
  // in order. Their results are not checked here.
  call(drawing, L"QueueEntity", {&a.v}, nullptr);
  EXPECT_EQ(text_of(tov_, L"GetCADText"), L"12.5");
  call(drawing, L"QueueEntity", {&a.v}, nullptr);
  call(drawing, L"QueueEntity", {&b.v}, nullptr);
  EXPECT_EQ(text_of(tov_, L"FunAdd"), L"12.5+4");
  Value x0(-1.0), y0(-1.0), x1(30.0), y1(30.0);
  call(drawing, L"QueuePoint", {&x0.v, &y0.v}, nullptr);
  call(drawing, L"QueuePoint", {&x1.v, &y1.v}, nullptr);
  // The window from (-1, -1) to (30, 30) is expected to select three texts, the third entering as
  // 0.
  EXPECT_EQ(text_of(tov_, L"MultiAdd"), L"12.5+4+0");

  call(drawing, L"QueueEntity", {&b.v}, nullptr);
  Value new_text(L"合计 7");
  ASSERT_HRESULT_SUCCEEDED(call(tov_, L"ModifyCADText", {&new_text.v}, nullptr));
  std::string expected = before;
  // In DXF, a line with group code 1 is followed by the text's value. Only that value line may
  // change; every other byte of the file must stay as it was.
  const std::string old_value = "\r\n1\r\n4 pcs\r\n";
  const size_t at = expected.find(old_value);
  ASSERT_NE(at, std::string::npos);
  // The expected bytes are spelled out, so the check covers the exact bytes written and not only
  // the text.
  expected.replace(at, old_value.size(), "\r\n1\r\n\xBA\xCF\xBC\xC6 7\r\n");
  EXPECT_EQ(read_bytes(file), expected);

  drawing->Release();
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST(Com_Server, ExportsExactlyTheFourEntryPoints) {
  // The export directory of the loaded image is read directly. e_lfanew leads to the NT headers,
  // and the export entry gives a table of name RVAs relative to base.
  HMODULE module = LoadLibraryW(windows_path(dll_path()).c_str());
  ASSERT_NE(module, nullptr) << dll_path();
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(directory.VirtualAddress, 0u);
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  std::vector<std::string> names;
  const auto* name_table = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD k = 0; k < exports->NumberOfNames; ++k) {
    names.push_back(reinterpret_cast<const char*>(base + name_table[k]));
  }
  // NumberOfFunctions also counts exports that have only an ordinal, so this rules out any export
  // beyond the four names.
  EXPECT_EQ(exports->NumberOfFunctions, 4u);
  // The PE format keeps export names sorted, so this is their order in the table.
  EXPECT_THAT(names, ElementsAre("DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                 "DllUnregisterServer"));
  FreeLibrary(module);
}

TEST(Com_Server, DllCanUnloadNowCountsObjectsAndLocks) {
  HMODULE module = LoadLibraryW(windows_path(dll_path()).c_str());
  ASSERT_NE(module, nullptr);
  using Get_Class_Object = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using Can_Unload = HRESULT(STDAPICALLTYPE*)();
  // Through void*: the entry points' real types are not FARPROC's.
  const auto get_class_object = reinterpret_cast<Get_Class_Object>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  const auto can_unload = reinterpret_cast<Can_Unload>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(get_class_object, nullptr);
  ASSERT_NE(can_unload, nullptr);

  // With no object and no lock, the DLL may unload. One live object or one lock makes it answer
  // S_FALSE, and releasing that object or lock gives S_OK again.
  EXPECT_EQ(can_unload(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_HRESULT_SUCCEEDED(
      get_class_object(CLSID_clsTov, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  IDispatch* object = nullptr;
  ASSERT_HRESULT_SUCCEEDED(
      factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)));
  EXPECT_EQ(can_unload(), S_FALSE);
  object->Release();
  EXPECT_EQ(can_unload(), S_OK);
  factory->LockServer(TRUE);
  EXPECT_EQ(can_unload(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(can_unload(), S_OK);
  // Aggregation is refused; an unknown class has no factory.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  factory->Release();
  // IID_IDispatch, used as a class ID, names no class this server has.
  EXPECT_EQ(get_class_object(IID_IDispatch, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  FreeLibrary(module);
}

// The registry entries, written under a test key instead of the classes
// root, so that the registered server of the other tests stays.
class Com_Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    // A random key per test keeps runs apart, and TearDown deletes the whole tree.
    base_ = L"Software\\PilkoTest\\" + std::to_wstring(seed());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

  void create(const std::wstring& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\" + path).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::wstring value(const std::wstring& path, const wchar_t* name = nullptr) {
    wchar_t buffer[512] = L"";
    DWORD bytes = sizeof buffer;
    // Gives "<missing>" when the key or value is absent or not REG_SZ; a null name reads the key's
    // default value. bytes is a size in bytes, not characters.
    if (RegGetValueW(HKEY_CURRENT_USER, (base_ + L"\\" + path).c_str(), name, RRF_RT_REG_SZ,
                     nullptr, buffer, &bytes) != ERROR_SUCCESS) {
      return L"<missing>";
    }
    return buffer;
  }
  // Every key below `path`, as paths relative to it, sorted.
  std::vector<std::string> keys(const std::wstring& path) {
    std::vector<std::string> out;
    // Paths are joined with a backslash and converted to UTF-8. Sorting makes comparisons
    // independent of enumeration order.
    collect(base_ + L"\\" + path, L"", &out);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::wstring base_;

 private:
  void collect(const std::wstring& full, const std::wstring& relative,
               std::vector<std::string>* out) {
    HKEY key = nullptr;
    // A key that is missing or cannot be opened adds nothing.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD k = 0;; ++k) {
      // length is reset on each round, because RegEnumKeyExW overwrites it with the name's length.
      // Enumeration stops at the first result that is not success, normally ERROR_NO_MORE_ITEMS.
      DWORD length = 256;
      if (RegEnumKeyExW(key, k, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.emplace_back(name, length);
    }
    // The key is closed before recursing, so at most one handle is open at a time.
    RegCloseKey(key);
    for (const std::wstring& n : names) {
      const std::wstring child = relative.empty() ? n : relative + L"\\" + n;
      out->push_back(platform::to_utf8(child));
      collect(full + L"\\" + n, child, out);
    }
  }
};

#ifdef _WIN64
// k_platform is the type library subkey this build writes. k_other_platform is the subkey it must
// leave alone.
constexpr wchar_t k_platform[] = L"win64";
constexpr wchar_t k_other_platform[] = L"win32";
#else
constexpr wchar_t k_platform[] = L"win32";
constexpr wchar_t k_other_platform[] = L"win64";
#endif
constexpr wchar_t k_clsid[] = L"{6B1D2F3A-8C4E-4A57-9E21-5D7C3B9A0F12}";
constexpr wchar_t k_libid[] = L"{6B1D2F3D-8C4E-4A57-9E21-5D7C3B9A0F12}";
constexpr wchar_t k_iid[] = L"{6B1D2F3B-8C4E-4A57-9E21-5D7C3B9A0F12}";

TEST_F(Com_Registration, UnregisteringRemovesEveryKeyRegisteringWrote) {
  // What a registry holds anyway, and what the other platform's server
  // wrote of the type library and the interface, which the two share.
  const std::wstring library = std::wstring(L"Classes\\TypeLib\\") + k_libid + L"\\1.0";
  const std::wstring interface_key = std::wstring(L"Classes\\Interface\\") + k_iid;
  for (const std::wstring& key :
       {std::wstring(L"Classes\\CLSID\\{00000000-1111-2222-3333-444444444444}"),
        library + L"\\0\\" + k_other_platform, library + L"\\FLAGS", library + L"\\HELPDIR",
        interface_key + L"\\ProxyStubClsid", interface_key + L"\\ProxyStubClsid32",
        interface_key + L"\\TypeLib"}) {
    // The other platform's subkeys share the type library and interface keys, so unregistering
    // must remove only this platform's part.
    create(key);
  }
  const std::vector<std::string> before = keys(L"Classes");
  // Registration goes below base_\Classes in HKEY_CURRENT_USER instead of the real classes root.
  const com::Classes_Root root{HKEY_CURRENT_USER, base_ + L"\\Classes"};
  const std::wstring server = L"C:\\CAD\\Pilko.dll";
  ASSERT_EQ(com::register_under(root, server), S_OK);

  const std::wstring clsid_key = std::wstring(L"Classes\\CLSID\\") + k_clsid;
  EXPECT_EQ(value(clsid_key + L"\\InprocServer32"), server);
  EXPECT_EQ(value(clsid_key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(value(clsid_key + L"\\ProgID"), L"LTov.clsTov");
  EXPECT_EQ(value(L"Classes\\LTov.clsTov\\CLSID"), k_clsid);
  EXPECT_NE(value(L"Classes\\LTov.DxfDrawing\\CLSID"), L"<missing>");
  EXPECT_EQ(value(std::wstring(L"Classes\\TypeLib\\") + k_libid + L"\\1.0\\0\\" + k_platform),
            server);
  // More than ten new keys shows that registration really wrote its tree.
  EXPECT_GT(keys(L"Classes").size(), before.size() + 10);

  ASSERT_EQ(com::unregister_under(root), S_OK);
  // Unregistering must restore exactly the keys that were there before, including the shared ones.
  EXPECT_EQ(keys(L"Classes"), before);
  // Unregistering what is not registered succeeds.
  EXPECT_EQ(com::unregister_under(root), S_OK);
  EXPECT_EQ(keys(L"Classes"), before);

  // Without the other platform's server the type library and the
  // interface go too.
  RegDeleteTreeW(HKEY_CURRENT_USER, (base_ + L"\\Classes\\TypeLib").c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, (base_ + L"\\" + interface_key).c_str());
  const std::vector<std::string> plain = keys(L"Classes");
  ASSERT_EQ(com::register_under(root, server), S_OK);
  ASSERT_EQ(com::unregister_under(root), S_OK);
  std::vector<std::string> after = keys(L"Classes");
  // The parents a registry always has ("TypeLib") may stay, empty.
  after.erase(std::remove(after.begin(), after.end(), "TypeLib"), after.end());
  EXPECT_EQ(after, plain);
}

// A registry that refuses writes below one root after a few went in, as
// HKEY_CLASSES_ROOT refuses a user without administrator rights (Wine
// grants every write, so the refusal is made here).
class Refusing_Writer final : public com::Registry_Writer {
 public:
  Refusing_Writer(std::wstring refused_path, LSTATUS refusal, int allowed)
      : refused_path_(std::move(refused_path)), refusal_(refusal), allowed_(allowed) {}
  LSTATUS set_value(const com::Classes_Root& root, const std::wstring& key, const wchar_t* name,
                    const std::wstring& value) const override {
    // writes_ counts only writes below refused_path_, and it is mutable because set_value is
    // const. With allowed = 5, the first five writes pass and the sixth and later ones return
    // refusal.
    if (root.path == refused_path_ && writes_++ >= allowed_) return refusal_;
    return Registry_Writer::set_value(root, key, name, value);
  }

 private:
  std::wstring refused_path_;
  LSTATUS refusal_;
  int allowed_;
  mutable int writes_ = 0;
};

// Keys below `path` apart from the parents every classes root has.
std::vector<std::string> own_keys(std::vector<std::string> all) {
  for (const char* parent : {"CLSID", "Interface", "TypeLib"}) {
    // Only exact top-level names are removed; their subkeys stay listed.
    all.erase(std::remove(all.begin(), all.end(), parent), all.end());
  }
  return all;
}

TEST_F(Com_Registration, ARefusedMachineRegistrationGoesToThePerUserClasses) {
  const com::Classes_Root machine{HKEY_CURRENT_USER, base_ + L"\\Machine"};
  const com::Classes_Root user{HKEY_CURRENT_USER, base_ + L"\\User"};
  const std::wstring server = L"C:\\CAD\\Pilko.dll";
  const std::wstring clsid_key = std::wstring(L"\\CLSID\\") + k_clsid;

  // Refused half-way: nothing stays in the machine's classes, everything
  // goes into the user's.
  ASSERT_EQ(com::register_with_fallback(machine, user, server,
                                        Refusing_Writer(machine.path, ERROR_ACCESS_DENIED, 5)),
            S_OK);
  EXPECT_EQ(own_keys(keys(L"Machine")), std::vector<std::string>());
  EXPECT_EQ(value(L"User" + clsid_key + L"\\InprocServer32"), server);
  EXPECT_EQ(value(L"User" + clsid_key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(value(L"User\\LTov.clsTov\\CLSID"), k_clsid);
  EXPECT_EQ(value(std::wstring(L"User\\TypeLib\\") + k_libid + L"\\1.0\\0\\" + k_platform), server);
  // Unregistering removes the per-user entries too.
  ASSERT_EQ(com::unregister_from(machine, user), S_OK);
  EXPECT_EQ(own_keys(keys(L"User")), std::vector<std::string>());

  // Any other failure is no reason to register per user.
  EXPECT_EQ(com::register_with_fallback(machine, user, server,
                                        Refusing_Writer(machine.path, ERROR_DISK_FULL, 5)),
            SELFREG_E_CLASS);
  EXPECT_EQ(own_keys(keys(L"Machine")), std::vector<std::string>());
  EXPECT_EQ(value(L"User" + clsid_key + L"\\InprocServer32"), L"<missing>");
  // Written where it is granted, as before.
  ASSERT_EQ(com::register_with_fallback(machine, user, server), S_OK);
  EXPECT_EQ(value(L"Machine" + clsid_key + L"\\InprocServer32"), server);
  EXPECT_EQ(value(L"User" + clsid_key + L"\\InprocServer32"), L"<missing>");
  EXPECT_EQ(com::unregister_from(machine, user), S_OK);
}

}  // namespace
}  // namespace qz::pilko
