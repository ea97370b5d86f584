'''NetworkManager with a modem, and ModemManager, for the dial tests (a dbusmock template).

dbusmock's own NetworkManager template, plus what it lacks, kept to the real interfaces'
names and signatures: a modem device (org.freedesktop.NetworkManager.Device.Modem) whose
connections activate through the device states a GSM link passes (prepare, config, ip-config,
activated) with Connection.Active.StateChanged(uu) and Device.StateChanged(uuu), fail with a
device reason, or never finish; and ModemManager's object manager with one modem whose
Enable(b) powers it up.

The tests drive it through the mock interface on /org/freedesktop:
  AddDialup(s id, s type, s script)   script: "connect MS", "fail REASON MS", "silent", "up",
                                      "refuse" (ActivateConnection answers an error)
  DropLink(s id)                      an activated connection of that id ends by itself
  CallCount(s member) -> u            ActivateConnection, DeactivateConnection, Enable
'''

import dbus
import dbus.service
from gi.repository import GLib

import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as nm
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the template's mock methods)

BUS_NAME = nm.BUS_NAME
MAIN_OBJ = nm.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MODEM_DEVICE = '/org/freedesktop/NetworkManager/Devices/ttyUSB2'
MODEM_IFACE = 'org.freedesktop.NetworkManager.Device.Modem'
MM_NAME = 'org.freedesktop.ModemManager1'
MM_OBJ = '/org/freedesktop/ModemManager1'
MM_MODEM = '/org/freedesktop/ModemManager1/Modem/0'
MM_MODEM_IFACE = 'org.freedesktop.ModemManager1.Modem'
OBJECT_MANAGER_IFACE = 'org.freedesktop.DBus.ObjectManager'

ACTIVATING, ACTIVATED, DEACTIVATING, DEACTIVATED = 1, 2, 3, 4
# NMActiveConnectionStateReason
AC_REASON_NONE, AC_REASON_USER, AC_REASON_DEVICE_DISCONNECTED = 1, 2, 3
# NMDeviceState
DISCONNECTED, PREPARE, CONFIG, IP_CONFIG, DEV_ACTIVATED, DEV_DEACTIVATING, FAILED = 30, 40, 50, 70, 100, 110, 120

STATE = {'scripts': {}, 'calls': {}, 'active': {}, 'next': 100}


def count(member):
    STATE['calls'][member] = STATE['calls'].get(member, 0) + 1


def set_device(state, reason):
    dev = dbusmock.get_object(MODEM_DEVICE)
    old = dev.Get(nm.DEVICE_IFACE, 'State')
    dev.Set(nm.DEVICE_IFACE, 'State', dbus.UInt32(state))
    dev.Set(nm.DEVICE_IFACE, 'StateReason', (dbus.UInt32(state), dbus.UInt32(reason)))
    dev.EmitSignal(nm.DEVICE_IFACE, 'StateChanged', 'uuu', [dbus.UInt32(state), old, dbus.UInt32(reason)])


def set_active(path, state, reason):
    if path not in STATE['active']:
        return
    ac = dbusmock.get_object(path)
    ac.Set(nm.ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(state))
    ac.EmitSignal(nm.ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])
    ac.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                  [nm.ACTIVE_CONNECTION_IFACE, {'State': dbus.UInt32(state, variant_level=1)}, []])
    if state == DEACTIVATED:
        del STATE['active'][path]
        manager = dbusmock.get_object(nm.MANAGER_OBJ)
        active = [p for p in manager.Get(nm.MANAGER_IFACE, 'ActiveConnections') if str(p) != path]
        manager.SetProperty(nm.MANAGER_OBJ, nm.MANAGER_IFACE, 'ActiveConnections',
                            dbus.Array(active, signature='o', variant_level=1))
        manager.RemoveObject(path)


def new_active(conn_path, conn_id, conn_type, state):
    path = '/org/freedesktop/NetworkManager/ActiveConnection/' + str(STATE['next'])
    STATE['next'] += 1
    manager = dbusmock.get_object(nm.MANAGER_OBJ)
    manager.AddObject(path, nm.ACTIVE_CONNECTION_IFACE, {
        'Devices': dbus.Array([dbus.ObjectPath(MODEM_DEVICE)], signature='o'),
        'Connection': dbus.ObjectPath(conn_path),
        'SpecificObject': dbus.ObjectPath('/'),
        'Id': conn_id,
        'Uuid': conn_id + '-uuid',
        'Type': conn_type,
        'State': dbus.UInt32(state),
        'Default': True,
        'Default6': False,
        'Vpn': False,
        'Master': dbus.ObjectPath('/'),
    }, [])
    STATE['active'][path] = conn_id
    active = list(manager.Get(nm.MANAGER_IFACE, 'ActiveConnections')) + [dbus.ObjectPath(path)]
    manager.SetProperty(nm.MANAGER_OBJ, nm.MANAGER_IFACE, 'ActiveConnections',
                        dbus.Array(active, signature='o', variant_level=1))
    return path


def steps(path, script):
    '''The device and active-connection changes of one activation, spread over its time.'''
    words = script.split()
    if words[0] == 'connect':
        ms = int(words[1])
        plan = [(PREPARE, 0), (CONFIG, 0), (IP_CONFIG, 0)]
        for i, (state, reason) in enumerate(plan):
            GLib.timeout_add(ms * (i + 1) // 4, lambda s=state, r=reason: set_device(s, r) or False)
        GLib.timeout_add(ms, lambda: (set_device(DEV_ACTIVATED, 0), set_active(path, ACTIVATED, AC_REASON_NONE)) and False)
    elif words[0] == 'fail':
        reason, ms = int(words[1]), int(words[2])
        GLib.timeout_add(ms // 2, lambda: set_device(PREPARE, 0) or False)
        GLib.timeout_add(ms, lambda: (set_device(FAILED, reason), set_device(DISCONNECTED, 0),
                                      set_active(path, DEACTIVATED, AC_REASON_DEVICE_DISCONNECTED)) and False)
    elif words[0] == 'silent':
        GLib.timeout_add(10, lambda: set_device(PREPARE, 0) or False)


def activate(self, conn_path, _device, _specific):
    count('ActivateConnection')
    conn = dbusmock.get_object(conn_path)
    conn_id = str(conn.settings['connection']['id'])
    conn_type = str(conn.settings['connection']['type'])
    script = STATE['scripts'].get(conn_id, 'connect 50')
    if script == 'refuse':
        raise dbus.exceptions.DBusException('Not authorized to control networking.',
                                            name='org.freedesktop.NetworkManager.PermissionDenied')
    path = new_active(conn_path, conn_id, conn_type, ACTIVATING)
    steps(path, script)
    return dbus.ObjectPath(path)


def deactivate(self, path):
    count('DeactivateConnection')
    path = str(path)
    if path not in STATE['active']:
        raise dbus.exceptions.DBusException('The connection was not active.',
                                            name='org.freedesktop.NetworkManager.ConnectionNotActive')
    set_active(path, DEACTIVATING, AC_REASON_USER)
    set_device(DEV_DEACTIVATING, 39)
    GLib.timeout_add(30, lambda: (set_device(DISCONNECTED, 39), set_active(path, DEACTIVATED, AC_REASON_USER)) and False)


def enable_modem(self, on):
    count('Enable')
    modem = dbusmock.get_object(MM_MODEM)
    old = modem.Get(MM_MODEM_IFACE, 'State')
    new = dbus.Int32(8 if on else 3)  # MM_MODEM_STATE_REGISTERED, MM_MODEM_STATE_DISABLED
    modem.Set(MM_MODEM_IFACE, 'State', new)
    modem.Set(MM_MODEM_IFACE, 'PowerState', dbus.UInt32(3 if on else 2))  # ON, LOW
    modem.EmitSignal(MM_MODEM_IFACE, 'StateChanged', 'iiu', [old, new, dbus.UInt32(1)])


def managed_modems(self):
    modem = dbusmock.get_object(MM_MODEM)
    return {dbus.ObjectPath(MM_MODEM): {MM_MODEM_IFACE: modem.GetAll(MM_MODEM_IFACE)}}


def load(mock, parameters):
    nm.load(mock, parameters)
    manager = dbusmock.get_object(nm.MANAGER_OBJ)
    manager.tarnvik_activate = activate
    manager.tarnvik_deactivate = deactivate
    manager.AddMethod(nm.MANAGER_IFACE, 'ActivateConnection', 'ooo', 'o',
                      'ret = self.tarnvik_activate(self, *args)')
    manager.AddMethod(nm.MANAGER_IFACE, 'DeactivateConnection', 'o', '',
                      'self.tarnvik_deactivate(self, args[0])')

    mock.AddObject(MODEM_DEVICE, nm.DEVICE_IFACE, {
        'DeviceType': dbus.UInt32(8),  # NM_DEVICE_TYPE_MODEM
        'State': dbus.UInt32(DISCONNECTED),
        'StateReason': (dbus.UInt32(DISCONNECTED), dbus.UInt32(0)),
        'Interface': 'ttyUSB2',
        'IpInterface': '',
        'Udi': MM_MODEM,
        'Driver': 'option1',
        'Managed': True,
        'ActiveConnection': dbus.ObjectPath('/'),
        'AvailableConnections': dbus.Array([], signature='o'),
    }, [])
    dbusmock.get_object(MODEM_DEVICE).AddProperties(MODEM_IFACE, {
        'ModemCapabilities': dbus.UInt32(4),  # GSM/UMTS
        'CurrentCapabilities': dbus.UInt32(4),
        'DeviceId': '',
        'OperatorCode': '',
        'Apn': '',
    })
    devices = list(manager.Get(nm.MANAGER_IFACE, 'Devices')) + [dbus.ObjectPath(MODEM_DEVICE)]
    manager.Set(nm.MANAGER_IFACE, 'Devices', dbus.Array(devices, signature='o'))

    # ModemManager shares this process's connection: its objects answer under its name too.
    mock.tarnvik_mm_name = dbus.service.BusName(MM_NAME, mock.bus_name.get_bus(), allow_replacement=True,
                                                replace_existing=True, do_not_queue=True)
    mock.AddObject(MM_OBJ, OBJECT_MANAGER_IFACE, {}, [
        ('GetManagedObjects', '', 'a{oa{sa{sv}}}', 'ret = self.tarnvik_managed(self)'),
    ])
    dbusmock.get_object(MM_OBJ).tarnvik_managed = managed_modems
    mock.AddObject(MM_MODEM, MM_MODEM_IFACE, {
        'State': dbus.Int32(3),  # MM_MODEM_STATE_DISABLED
        'PowerState': dbus.UInt32(2),  # MM_MODEM_POWER_STATE_LOW
        'Manufacturer': 'Tarnvik test',
        'Model': 'GSM modem',
        'PrimaryPort': 'ttyUSB2',
        'Device': '/sys/devices/usb1/1-1',
    }, [
        ('Enable', 'b', '', 'self.tarnvik_enable(self, args[0])'),
    ])
    dbusmock.get_object(MM_MODEM).tarnvik_enable = enable_modem


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def AddDialup(self, conn_id, conn_type, script):
    STATE['scripts'][str(conn_id)] = str(script)
    settings = dbusmock.get_object(nm.SETTINGS_OBJ)
    path = settings.SettingsAddConnection({
        'connection': {'id': conn_id, 'type': conn_type, 'uuid': conn_id + '-uuid', 'autoconnect': False},
        conn_type: {},
    })
    if script == 'up':
        path = new_active(path, conn_id, conn_type, ACTIVATED)
        set_device(DEV_ACTIVATED, 0)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def DropLink(self, conn_id):
    for path, active_id in list(STATE['active'].items()):
        if active_id == conn_id:
            set_device(FAILED, 13)  # PPP disconnected
            set_device(DISCONNECTED, 0)
            set_active(path, DEACTIVATED, AC_REASON_DEVICE_DISCONNECTED)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def CallCount(self, member):
    return dbus.UInt32(STATE['calls'].get(str(member), 0))
