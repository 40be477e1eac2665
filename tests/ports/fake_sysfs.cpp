#include "fake_sysfs.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

const char FAKE_ADAPTER_BY_ID[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";

namespace {

std::string Parent(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

// "../../devices/x" from the directory of from to to, both inside the root.
std::string Relative(const std::string &from, const std::string &to) {
    std::string up;
    std::string dir = Parent(from);
    while (!dir.empty() && to.compare(0, dir.size() + 1, dir + "/") != 0) {
        up += "../";
        dir = Parent(dir);
    }
    return up + to.substr(dir.size() + 1);
}

} // namespace

bool MakeFakeSysfs(FakeSysfs *tree) {
    char dir[] = "/tmp/tavrel-sysfs.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    tree->root = dir;
    return true;
}

void RemoveFakeSysfs(FakeSysfs *tree) {
    if (tree->root.compare(0, 18, "/tmp/tavrel-sysfs.") == 0)
        (void)!system(("rm -rf '" + tree->root + "'").c_str());
    tree->root.clear();
}

void FakeDir(const FakeSysfs &tree, const std::string &path) {
    std::string full = tree.root;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        full = tree.root + path.substr(0, end);
        mkdir(full.c_str(), 0755);
        start = end + 1;
    }
}

void FakeFile(const FakeSysfs &tree, const std::string &path, const std::string &text) {
    FakeDir(tree, Parent(path));
    std::ofstream(tree.root + path) << text << "\n";
}

void FakeLink(const FakeSysfs &tree, const std::string &path, const std::string &target) {
    FakeDir(tree, Parent(path));
    std::string relative = target[0] == '/' ? Relative(path, target) : target;
    unlink((tree.root + path).c_str());
    (void)!symlink(relative.c_str(), (tree.root + path).c_str());
}

void FakeTty(const FakeSysfs &tree, const std::string &name, const std::string &deviceDir) {
    std::string ttyDir = (deviceDir.empty() ? "/sys/devices/virtual" : deviceDir) + "/tty/" + name;
    FakeFile(tree, ttyDir + "/dev", "188:0");
    if (!deviceDir.empty())
        FakeLink(tree, ttyDir + "/device", deviceDir);
    FakeLink(tree, "/sys/class/tty/" + name, ttyDir);
}

void FakeMachine(const FakeSysfs &tree) {
    // USB serial adapter: the USB device 1-2 holds the ids and strings, its
    // interface 1-2:1.0 the usb-serial port ttyUSB0, bound to ftdi_sio.
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    FakeFile(tree, usb + "/idVendor", "0403");
    FakeFile(tree, usb + "/idProduct", "6001");
    FakeFile(tree, usb + "/manufacturer", "FTDI");
    FakeFile(tree, usb + "/product", "FT232R USB UART");
    FakeFile(tree, usb + "/serial", "A1B2C3");
    const std::string port = usb + "/1-2:1.0/ttyUSB0";
    FakeDir(tree, "/sys/bus/usb-serial/drivers/ftdi_sio");
    FakeLink(tree, port + "/driver", "/sys/bus/usb-serial/drivers/ftdi_sio");
    FakeTty(tree, "ttyUSB0", port);
    FakeLink(tree, FAKE_ADAPTER_BY_ID, "../../ttyUSB0");

    // On-board UART: the PNP device carries the driver, the serial core's
    // port device between it and the tty carries its own ("port").
    const std::string pnp = "/sys/devices/pnp0/00:00";
    FakeDir(tree, "/sys/bus/pnp/drivers/serial");
    FakeDir(tree, "/sys/bus/serial-base/drivers/port");
    FakeLink(tree, pnp + "/driver", "/sys/bus/pnp/drivers/serial");
    FakeLink(tree, pnp + "/00:00:0/00:00:0.0/subsystem", "/sys/bus/serial-base");
    FakeLink(tree, pnp + "/00:00:0/00:00:0.0/driver", "/sys/bus/serial-base/drivers/port");
    FakeTty(tree, "ttyS0", pnp + "/00:00:0/00:00:0.0");
    FakeFile(tree, "/sys/class/tty/ttyS0/type", "4");

    // A ttyS the kernel made with no UART behind it.
    FakeTty(tree, "ttyS1", "/sys/devices/platform/serial8250/serial8250:0/serial8250:0.1");
    FakeFile(tree, "/sys/class/tty/ttyS1/type", "0");

    // Bluetooth rfcomm: address and channel on the tty itself.
    FakeTty(tree, "rfcomm0", "/sys/devices/virtual/bluetooth/hci0");
    FakeFile(tree, "/sys/class/tty/rfcomm0/address", "00:1a:7d:da:71:13");
    FakeFile(tree, "/sys/class/tty/rfcomm0/channel", "1");

    // A USB modem whose USB device kept only its vendor id.
    const std::string modem = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    FakeFile(tree, modem + "/idVendor", "2341");
    FakeTty(tree, "ttyACM0", modem + "/1-3:1.0");

    // A tty whose device link leads nowhere.
    const std::string gone = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.0/ttyUSB7";
    FakeTty(tree, "ttyUSB7", gone);
    FakeLink(tree, gone + "/tty/ttyUSB7/device", "../../gone");

    // A virtual console: no device, not a serial port.
    FakeTty(tree, "tty1", "");
}
