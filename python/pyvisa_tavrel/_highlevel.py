"""The PyVISA backend: ResourceManager("@tavrel")."""

import itertools
import threading

import tavrelcom
from pyvisa import constants, errors, highlevel, logger, rname

from . import _attributes, _names, _session
from ._status import status_of

StatusCode = constants.StatusCode


class TavrelVisaLibrary(highlevel.VisaLibraryBase):
    """Serial resources (ASRL...::INSTR) opened through TavrelCOM. Every failure reaches the
    caller as a VisaIOError from PyVISA's handle_return_value."""

    @staticmethod
    def get_library_paths():
        try:
            return (highlevel.LibraryPath(tavrelcom.library_path(), "tavrelcom"),)
        except OSError as error:
            raise OSError("tavrel backend: %s" % error) from None

    @staticmethod
    def get_debug_info():
        try:
            library = tavrelcom.library_path()
        except OSError as error:
            library = str(error)
        return {"tavrelcom": tavrelcom.__version__, "library": library,
                "port listing": _names.listing_tool() or "not found"}

    def _init(self):
        loaded = tavrelcom.library_path()
        if str(self.library_path) != loaded:
            # The library is chosen as for every tavrelcom program; a second one cannot load.
            raise OSError("tavrel backend: nothing goes before the @ but the library loaded, %s; "
                          "choose the library with TAVRELCOM_LIBRARY" % loaded)
        self._lock = threading.Lock()
        self._numbers = itertools.count(1)
        self._sessions = {}    # session number -> _session.Session
        self._managers = set()  # resource manager session numbers
        self._identify = {}    # canonical resource name -> (name, trailer)

    # -- the options of an open -----------------------------------------------------------------

    def identify_on_open(self, resource_name, name=None, trailer=None):
        """From the next open of resource_name on, the port opens only when the instrument
        identifies itself with name (and trailer) in the library's version dialogue: a silent
        port raises VI_ERROR_TMO, another instrument VI_ERROR_RSRC_NFOUND. Without name and
        trailer the option is off again (as it is by default)."""
        if _names.board_of(resource_name) is None:
            self.handle_return_value(None, StatusCode.error_invalid_resource_name)
        canonical = rname.to_canonical_name(resource_name)
        if name is None and trailer is None:
            self._identify.pop(canonical, None)
        else:
            self._identify[canonical] = (name, trailer)

    # -- helpers ----------------------------------------------------------------------------------

    def _new_number(self):
        with self._lock:
            return next(self._numbers)

    def _run(self, session, doing, operation, *arguments):
        """Calls operation(record, *arguments) -> (value, status) for an open resource; every
        failure becomes a status that handle_return_value raises outside the except clause."""
        record = self._sessions.get(session)
        if record is None:
            value, status = None, StatusCode.error_invalid_object
        else:
            try:
                value, status = operation(record, *arguments)
            except Exception as error:  # noqa: BLE001 - reported as a VISA status
                value, status = None, status_of(error, doing)
        return value, self.handle_return_value(session, status)

    # -- resource manager -------------------------------------------------------------------------

    def open_default_resource_manager(self):
        session = self._new_number()
        self._managers.add(session)
        return session, self.handle_return_value(session, StatusCode.success)

    def list_resources(self, session, query="?*::INSTR"):
        try:
            return rname.filter(_names.resource_names(_names.list_ports()), query)
        except errors.VisaIOError as error:  # the query is no regular expression
            status = error.error_code
        self.handle_return_value(session, status)
        return ()

    def open(self, session, resource_name, access_mode=constants.AccessModes.no_lock,
             open_timeout=constants.VI_TMO_IMMEDIATE):
        # The port is always opened exclusively, so the access mode asks for nothing more.
        board = _names.board_of(resource_name)
        if session not in self._managers:
            status = StatusCode.error_invalid_object
        elif board is None:
            status = (StatusCode.error_resource_not_found if self._parses(resource_name)
                      else StatusCode.error_invalid_resource_name)
        else:
            canonical = rname.to_canonical_name(resource_name)
            name, trailer = self._identify.get(canonical, (None, None))
            try:
                port = tavrelcom.open(_names.port_of(board), name, trailer)
            except Exception as error:  # noqa: BLE001 - reported as a VISA status
                status = status_of(error, "open %s" % resource_name)
            else:
                number = self._new_number()
                self._sessions[number] = _session.Session(port, canonical, port.number or 0)
                return number, self.handle_return_value(number, StatusCode.success)
        return 0, self.handle_return_value(session, status)

    @staticmethod
    def _parses(resource_name):
        try:
            rname.parse_resource_name(resource_name)
            return True
        except rname.InvalidResourceName:
            return False

    def close(self, session):
        with self._lock:
            record = self._sessions.pop(session, None)
            manager = session in self._managers
            self._managers.discard(session)
        if record is not None:
            record.port.close()
        elif not manager:
            return self.handle_return_value(None, StatusCode.error_invalid_object)
        return self.handle_return_value(None, StatusCode.success)

    # -- I/O --------------------------------------------------------------------------------------

    def read(self, session, count):
        return self._run(session, "read", _session.read, count)

    def write(self, session, data):
        return self._run(session, "write", _session.write, data)

    def clear(self, session):
        return self._run(session, "clear", lambda record: (None, _session.clear(record)))[1]

    # -- attributes -------------------------------------------------------------------------------

    def get_attribute(self, session, attribute):
        if session in self._managers:
            if attribute == constants.VI_ATTR_RSRC_MANF_NAME:
                return _attributes.MANUFACTURER, self.handle_return_value(session, 0)
            return None, self.handle_return_value(session,
                                                  StatusCode.error_nonsupported_attribute)
        return self._run(session, "get attribute %s" % attribute, _attributes.read_attribute,
                         attribute)

    def set_attribute(self, session, attribute, attribute_state):
        return self._run(session, "set attribute %s" % attribute,
                         lambda record: (None, _attributes.write_attribute(
                             record, attribute, attribute_state)))[1]

    # -- events: none are enabled, so there is nothing to disable or discard ---------------------

    def disable_event(self, session, event_type, mechanism):
        return self._run(session, "disable_event", lambda record: (None, StatusCode.success))[1]

    def discard_events(self, session, event_type, mechanism):
        return self._run(session, "discard_events", lambda record: (None, StatusCode.success))[1]


def _unsupported(name):
    def operation(self, session=None, *arguments, **keywords):
        logger.debug("tavrel: %s is not supported", name)
        return self.handle_return_value(session, StatusCode.error_nonsupported_operation)
    operation.__name__ = name
    operation.__doc__ = "Not supported by the tavrel backend: VI_ERROR_NSUP_OPER."
    return operation


# The base's operations that only raise NotImplementedError become VI_ERROR_NSUP_OPER, so no
# call reaches the caller as anything but a VisaIOError.
for _name, _function in list(vars(highlevel.VisaLibraryBase).items()):
    if (callable(_function) and not _name.startswith("_") and _name not in vars(TavrelVisaLibrary)
            and getattr(_function, "__code__", None) is not None
            and _function.__code__.co_names == ("NotImplementedError",)):
        setattr(TavrelVisaLibrary, _name, _unsupported(_name))
