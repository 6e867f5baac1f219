// The glasses service's listings through the DLL's exports under wine, against USB devices that
// this program registers with wine's SetupAPI in the wine prefix it runs in (a prefix of its own:
// no other program sees them). Registered as a driver installation would: the device node, its
// bus-reported description, its USB device interface, and the interface's "Linked" flag, which
// the plug-and-play manager sets for an interface that is present.

#include <windows.h>

#include <cfgmgr32.h>
#include <combaseapi.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

// Documented, missing from mingw's setupapi.h (its import library has it).
extern "C" WINSETUPAPI BOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA,
                                                             const DEVPROPKEY*, DEVPROPTYPE,
                                                             const BYTE*, DWORD, DWORD);

namespace fake_ui {
namespace {

constexpr int32_t kGetConnectedDevices = 5, kListUsbDevices = 7, kNew = 8, kUsbDevicesToJson = 10;

constexpr GUID kUsbDeviceInterface = {0xA5DCBF10,
                                      0x6530,
                                      0x11D2,
                                      {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kUsbHubInterface = {0xF18A0E88,
                                   0xC30C,
                                   0x11D0,
                                   {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
constexpr GUID kUsbDeviceClass = {0x36FC9E60,
                                  0xC465,
                                  0x11CF,
                                  {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr DEVPROPKEY kBusReportedDeviceDesc = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}},
    4};
constexpr wchar_t kDeviceClasses[] = LR"(System\CurrentControlSet\Control\DeviceClasses\)";

// One device as the test registers it, and what the UI must be told about it.
struct Row {
  const wchar_t* instance_id;
  const wchar_t* product;  // bus-reported description; none when null
  bool present;            // its interface linked
  bool hub;                // also a hub's interface
  uint16_t vendor_id, product_id;
  const char* serial;              // as listed
  std::optional<int32_t> glasses;  // the ArDeviceType tag of identified glasses
  const char* type_name;
};

const Row kRows[] = {
    {LR"(USB\VID_3318&PID_0435\XR1A2B3C)", L"XREAL One", true, false, 0x3318, 0x0435, "XR1A2B3C", 2,
     "XrealOne"},
    // No serial: the hub driver made the instance's last part up, with '&'.
    {LR"(USB\VID_35CA&PID_1201\6&2A3B4C5D&0&1)", L"VITURE Pro", true, false, 0x35CA, 0x1201, "", 5,
     "Viture"},
    {LR"(USB\VID_046D&PID_C52B\5&1F2E3D4C&0&2)", L"USB Receiver", true, false, 0x046D, 0xC52B, "",
     std::nullopt, nullptr},
    // A hub, and glasses behind it (an instance id made from the hub's port).
    {LR"(USB\VID_05E3&PID_0610\5&1F2E3D4C&0&4)", L"Generic USB Hub", true, true, 0x05E3, 0x0610, "",
     std::nullopt, nullptr},
    {LR"(USB\VID_04D2&PID_162F\7&3C4D5E6F&0&1)", nullptr, true, false, 0x04D2, 0x162F, "", 3,
     "Rokid"},
    {LR"(USB\VID_413C&PID_2113\KB0001)", nullptr, true, false, 0x413C, 0x2113, "KB0001",
     std::nullopt, nullptr},
    // Glasses that were plugged in once: their interface is registered but not linked.
    {LR"(USB\VID_3318&PID_0424\GONE1)", L"Nreal Light", false, false, 0x3318, 0x0424, "GONE1", 1,
     "Xreal"},
    // A root hub's interface names no vendor and product: not listed.
    {LR"(USB\ROOT_HUB30\4&1A2B3C4D&0)", nullptr, true, false, 0, 0, "", std::nullopt, nullptr},
};

// Keys of the registry under HKEY_LOCAL_MACHINE, deleted with everything below them.
void delete_tree(const std::wstring& key) { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()); }

std::wstring guid_text(const GUID& guid) {
  wchar_t text[40];
  ::StringFromGUID2(guid, text, 40);
  return text;
}

// The interface "\\?\usb#vid_...#{class}" is the key "##?#usb#vid_...#{class}" of its class.
std::wstring interface_key(const GUID& guid, const std::wstring& link) {
  return kDeviceClasses + guid_text(guid) + L"\\##?#" + link.substr(4);
}

// The interfaces of one registered device, by their symbolic links.
std::vector<std::pair<GUID, std::wstring>> interface_links(HDEVINFO set, SP_DEVINFO_DATA& device,
                                                           const Row& row) {
  std::vector<std::pair<GUID, std::wstring>> links;
  std::vector<GUID> guids = {kUsbDeviceInterface};
  if (row.hub) guids.push_back(kUsbHubInterface);
  for (GUID guid : guids) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    if (!::SetupDiCreateDeviceInterfaceW(set, &device, &guid, nullptr, 0, &iface)) continue;
    DWORD need = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr);
    std::vector<BYTE> buffer(std::max<DWORD>(need, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, need, nullptr, nullptr))
      links.emplace_back(guid, detail->DevicePath);
  }
  return links;
}

// Registers every row; the destructor takes them out of the prefix again.
class RegisteredDevices {
 public:
  RegisteredDevices() {
    remove();  // what a run that did not finish left behind
    for (const Row& row : kRows) add(row);
  }
  ~RegisteredDevices() { remove(); }

  ::testing::AssertionResult ok() const {
    if (failures_.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures_;
  }

 private:
  void add(const Row& row) {
    HDEVINFO set = ::SetupDiCreateDeviceInfoList(&kUsbDeviceClass, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    std::string what = utf8(row.instance_id);
    if (!::SetupDiCreateDeviceInfoW(set, row.instance_id, &kUsbDeviceClass, nullptr, nullptr, 0,
                                    &device) ||
        !::SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
      failures_ += what + ": cannot register (" + std::to_string(::GetLastError()) + ")\n";
      ::SetupDiDestroyDeviceInfoList(set);
      return;
    }
    if (row.product) {
      auto bytes = reinterpret_cast<const BYTE*>(row.product);
      DWORD size = static_cast<DWORD>((::wcslen(row.product) + 1) * sizeof(wchar_t));
      if (!::SetupDiSetDevicePropertyW(set, &device, &kBusReportedDeviceDesc, DEVPROP_TYPE_STRING,
                                       bytes, size, 0))
        failures_ += what + ": no description (" + std::to_string(::GetLastError()) + ")\n";
    }
    auto links = interface_links(set, device, row);
    if (links.size() != (row.hub ? 2u : 1u)) failures_ += what + ": an interface is missing\n";
    for (const auto& [guid, link] : links) {
      if (!row.present) continue;
      HKEY control = nullptr;
      DWORD linked = 1;
      if (::RegCreateKeyExW(
              HKEY_LOCAL_MACHINE, (interface_key(guid, link) + L"\\#\\Control").c_str(), 0, nullptr,
              REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &control, nullptr) != ERROR_SUCCESS ||
          ::RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked),
                           sizeof(linked)) != ERROR_SUCCESS)
        failures_ += what + ": cannot link its interface\n";
      if (control) ::RegCloseKey(control);
    }
    ::SetupDiDestroyDeviceInfoList(set);
  }

  static void remove() {
    for (const Row& row : kRows) {
      std::wstring id = row.instance_id;
      // The interface's link is "\\?\" and the instance id with '#' for '\', then "#{class}".
      std::wstring link = id;
      std::replace(link.begin(), link.end(), L'\\', L'#');
      for (const GUID& guid : {kUsbDeviceInterface, kUsbHubInterface})
        delete_tree(interface_key(guid, L"\\\\?\\" + link + L"#" + guid_text(guid)));
      delete_tree(LR"(System\CurrentControlSet\Enum\)" + id);
      // The vendor and product key, once no instance is left in it.
      delete_tree_if_empty(LR"(System\CurrentControlSet\Enum\)" + id.substr(0, id.rfind(L'\\')));
    }
  }

  static void delete_tree_if_empty(const std::wstring& key) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    DWORD subkeys = 0;
    bool empty = ::RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                 subkeys == 0;
    ::RegCloseKey(k);
    if (empty) delete_tree(key);
  }

  static std::string utf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));  // the ids are ASCII
    return out;
  }

  std::string failures_;
};

// ---- the answers' bytes ----

struct Reader {
  const Bytes& b;
  size_t at = 0;
  uint32_t u(int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    at += n;
    return v;
  }
  std::string text() {
    uint32_t n = u(4);
    std::string s(b.begin() + at, b.begin() + at + n);
    at += n;
    return s;
  }
};

// What list_usb_devices tells of one device (no interfaces: wine has no hub to ask).
struct Listed {
  uint16_t vendor_id, product_id;
  std::string product, manufacturer, serial;
  uint32_t interfaces;
  auto key() const { return std::tie(vendor_id, product_id); }
  bool operator==(const Listed&) const = default;
  friend void PrintTo(const Listed& d, std::ostream* out) {
    *out << fmt::format("{:04X}:{:04X} \"{}\" \"{}\" \"{}\" {} interfaces", d.vendor_id,
                        d.product_id, d.product, d.manufacturer, d.serial, d.interfaces);
  }
};

std::vector<Listed> read_listed(const Bytes& answer) {
  Reader r{answer, 1};
  std::vector<Listed> out(r.u(4));
  for (Listed& d : out) {
    d.vendor_id = static_cast<uint16_t>(r.u(2));
    d.product_id = static_cast<uint16_t>(r.u(2));
    d.product = r.text();
    d.manufacturer = r.text();
    d.serial = r.text();
    d.interfaces = r.u(4);
    for (uint32_t i = 0; i < d.interfaces; ++i) {
      r.u(1);
      r.text();
    }
  }
  EXPECT_EQ(r.at, answer.size());
  return out;
}

struct Glasses {
  std::string id, name, type_name;
  uint16_t vendor_id, product_id;
  int32_t tag;
  auto key() const { return std::tie(vendor_id, product_id); }
};

std::vector<Glasses> read_glasses(const Bytes& answer) {
  Reader r{answer, 1};
  std::vector<Glasses> out(r.u(4));
  for (Glasses& g : out) {
    g.id = r.text();
    g.name = r.text();
    g.type_name = r.text();
    g.vendor_id = static_cast<uint16_t>(r.u(2));
    g.product_id = static_cast<uint16_t>(r.u(2));
    g.tag = static_cast<int32_t>(r.u(4));
  }
  EXPECT_EQ(r.at, answer.size());
  return out;
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

uint64_t new_service() {
  Bytes m = call_and_wait(kNew, {});
  EXPECT_EQ(m.size(), 13u);
  Reader r{m, 1};
  return static_cast<uint64_t>(r.u(4)) | static_cast<uint64_t>(r.u(4)) << 32;
}

Bytes call_method(int32_t id, uint64_t self) {
  reinterpret_cast<void (*)(uint64_t)>(core_symbol("opaque_retain_GlassesService"))(self);
  return call_and_wait(id, u64_bytes(self));
}

TEST(WineUsbBus, ListsTheRegisteredDevicesAndIdentifiesTheGlasses) {
  RegisteredDevices registered;
  ASSERT_TRUE(registered.ok());
  install_fake_dart();
  uint64_t service = new_service();

  // Every present device with vendor and product ids, whatever order the system lists them in.
  Bytes listed_answer = call_method(kListUsbDevices, service);
  ASSERT_GE(listed_answer.size(), 5u);
  ASSERT_EQ(listed_answer.at(0), 0);
  std::vector<Listed> listed = read_listed(listed_answer);
  std::vector<Listed> expected;
  std::vector<Glasses> expected_glasses;
  for (const Row& row : kRows) {
    if (!row.present || row.vendor_id == 0) continue;
    expected.push_back({row.vendor_id, row.product_id, narrow(row.product), "", row.serial, 0});
    if (row.glasses)
      expected_glasses.push_back({"", fmt::format("{} (#{})", row.type_name, row.product_id),
                                  row.type_name, row.vendor_id, row.product_id, *row.glasses});
  }
  auto by_ids = [](const auto& a, const auto& b) { return a.key() < b.key(); };
  std::sort(listed.begin(), listed.end(), by_ids);
  std::sort(expected.begin(), expected.end(), by_ids);
  EXPECT_EQ(listed, expected);

  // The glasses among them, each with the id of its device node.
  Bytes glasses_answer = call_method(kGetConnectedDevices, service);
  ASSERT_GE(glasses_answer.size(), 5u);
  ASSERT_EQ(glasses_answer.at(0), 0);
  std::vector<Glasses> glasses = read_glasses(glasses_answer);
  std::sort(glasses.begin(), glasses.end(), by_ids);
  std::sort(expected_glasses.begin(), expected_glasses.end(), by_ids);
  ASSERT_EQ(glasses.size(), expected_glasses.size());
  std::vector<std::string> ids;
  for (size_t i = 0; i < glasses.size(); ++i) {
    const Glasses &g = glasses[i], &e = expected_glasses[i];
    EXPECT_EQ(std::tie(g.name, g.type_name, g.vendor_id, g.product_id, g.tag),
              std::tie(e.name, e.type_name, e.vendor_id, e.product_id, e.tag))
        << g.name;
    unsigned number = 0;
    char end = 0;
    EXPECT_EQ(std::sscanf(g.id.c_str(), "DeviceId(%u%c", &number, &end), 2) << g.id;
    EXPECT_EQ(end, ')') << g.id;
    ids.push_back(g.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());

  // The listing's own bytes, as the UI hands them back, become the JSON text.
  Bytes json_answer =
      call_and_wait(kUsbDevicesToJson, Bytes(listed_answer.begin() + 1, listed_answer.end()));
  std::string json = "[";
  for (const Listed& d : read_listed(listed_answer))
    json += fmt::format(
        R"({}{{"vendor_id":{},"product_id":{},"product_string":"{}","manufacturer_string":"",)"
        R"("serial_number":"{}","interfaces":[]}})",
        json.size() > 1 ? "," : "", d.vendor_id, d.product_id, d.product, d.serial);
  json += "]";
  EXPECT_EQ(json_answer, ok(wire_text(json)));
}

}  // namespace
}  // namespace fake_ui
