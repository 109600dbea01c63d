"""Field files from Python: a reader, a writer, an xarray engine and a writer of Datasets.

A field file is a sequence of label and data record pairs, each record framed as a gfortran
unformatted sequential record. ``Reader`` gives its pairs with their values as numpy arrays,
``Writer`` writes pairs, ``xr.open_dataset(path, engine="fieldfile")`` opens a file lazily as
``fieldfile export`` lays it out, and ``to_fieldfile`` writes a Dataset back.
"""

from ._core import FieldFileError, Label, Pair, Reader, Writer, pairs_read
from ._pillar import __version__

__all__ = ["FieldFileError", "Label", "Pair", "Reader", "Writer", "pairs_read", "to_fieldfile", "open_dataset"]


def to_fieldfile(ds, path, density=1, **kwargs):
    """Writes the (time, lev, lat, lon) variables of ``ds`` to the field file ``path``."""
    from .write import to_fieldfile as write

    return write(ds, path, density=density, **kwargs)


def open_dataset(path, **kwargs):
    """``xarray.open_dataset(path, engine="fieldfile", **kwargs)``."""
    import xarray as xr

    from .backend import FieldFileBackendEntrypoint

    return xr.open_dataset(path, engine=FieldFileBackendEntrypoint, **kwargs)
