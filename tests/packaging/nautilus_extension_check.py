"""Runs the Nautilus extension against stand-ins of Nautilus and GIO: the menu item is offered for
pictures and folders only, and choosing it opens the desktop file with the selected files.

nautilus_extension_check.py EXTENSION APP_ID PICTURE_TYPE
"""
import sys
import types

extension, app_id, picture_type = sys.argv[1:4]
launched = []


class MenuItem:
    def __init__(self, **properties):
        self.properties = properties
        self.handlers = []

    def connect(self, signal, handler, *args):
        self.handlers.append((signal, handler, args))

    def activate(self):
        for signal, handler, args in self.handlers:
            if signal == "activate":
                handler(self, *args)


class App:
    def launch(self, locations, context):
        launched.append(locations)


class DesktopAppInfo:
    @staticmethod
    def new(name):
        return App() if name == app_id + ".desktop" else None


class File:
    def __init__(self, path, mime="", folder=False, scheme="file"):
        self.path, self.mime, self.folder, self.scheme = path, mime, folder, scheme

    def get_uri_scheme(self):
        return self.scheme

    def is_directory(self):
        return self.folder

    def get_mime_type(self):
        return self.mime

    def get_location(self):
        return self.path


repository = types.ModuleType("gi.repository")
repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
repository.Gio = types.SimpleNamespace(DesktopAppInfo=DesktopAppInfo)
repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}),
                                            MenuItem=MenuItem)
sys.modules["gi"] = types.ModuleType("gi")
sys.modules["gi.repository"] = repository
namespace = {}
exec(compile(open(extension).read(), extension, "exec"), namespace)
provider = namespace["QuorvaneConvertAction"]()

picture = File("/p/a", picture_type)
folder = File("/p/dir", "inode/directory", folder=True)
items = provider.get_file_items([picture, folder])
assert len(items) == 1, items
assert items[0].properties["label"] == "Convert with Quorvane", items[0].properties
items[0].activate()
assert launched == [["/p/a", "/p/dir"]], launched
assert provider.get_file_items(None, [picture]), "the older call with the window first"
assert provider.get_file_items([picture, File("/p/t", "text/plain")]) == []
assert provider.get_file_items([File("/p/r", picture_type, scheme="sftp")]) == []
assert provider.get_file_items([]) == []
