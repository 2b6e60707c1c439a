"""Quantized DCT coefficients of a JPEG file, as read_coefficients gives
them and write_coefficients takes them."""
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from . import _vkt


@dataclass
class Component:
    """One component of the frame.

    coefficients: int16 array (block rows, block columns, 64), each block in
    natural (row-major) order, not dequantized; the blocks that cover the
    component's samples, ceil(samples / 8) each way.
    h, v: sampling factors; quant_table: index into Coefficients.quant_tables.
    """
    id: int
    h: int
    v: int
    quant_table: int
    coefficients: np.ndarray


@dataclass
class Coefficients:
    """width, height: the picture; color_space: "gray", "ycbcr", "rgb",
    "cmyk" or "ycck"; components: list of Component; quant_tables: 4 slots,
    each a uint16 array of 64 quantizers in natural order, or None."""
    width: int
    height: int
    color_space: str
    components: List[Component] = field(default_factory=list)
    quant_tables: List[Optional[np.ndarray]] = field(default_factory=lambda: [None] * 4)

    def quant_table_of(self, component: int) -> np.ndarray:
        """The quantizers of one component, natural order."""
        return self.quant_tables[self.components[component].quant_table]


def read_coefficients(data) -> Coefficients:
    """The quantized coefficients of a JPEG file (bytes-like or a path),
    with its sampling factors and quantization tables. Damaged data gives a
    DamagedDataWarning; a file the codec cannot read raises vkt.Error."""
    d = _vkt._read_coefficients(data)
    comps = [Component(c["id"], c["h"], c["v"], c["quant_table"], c["coefficients"]) for c in d["components"]]
    return Coefficients(d["width"], d["height"], d["color_space"], comps, list(d["quant_tables"]))


def write_coefficients(coefficients: Coefficients, progressive=False, optimize=False, restart=None) -> bytes:
    """A JPEG file holding exactly these coefficients: baseline (standard
    tables, or optimal ones with optimize=True) or progressive (optimal
    tables). restart: MCU rows (int) or "NB" for N MCUs."""
    c = coefficients
    tables = list(c.quant_tables) + [None] * (4 - len(c.quant_tables))
    return _vkt._write_coefficients(int(c.width), int(c.height), str(c.color_space), list(c.components),
                                    tables[:4], bool(progressive), bool(optimize), restart)
