// Sizes an xterm 5.3 terminal to the element that holds it: as many whole character cells as fit in the
// parent's content box, less the terminal's own padding and the viewport's scroll bar.
// xterm keeps the cell measurement, the renderer and the viewport on its internal core only.
export const MINIMUM_COLS = 2;
export const MINIMUM_ROWS = 1;

const pixels = (style, name) => parseInt(style.getPropertyValue(name), 10);

export class FitAddon {
  constructor() {
    this._terminal = undefined;
  }

  // Called by the terminal's loadAddon.
  activate(terminal) {
    this._terminal = terminal;
  }

  dispose() {}

  fit() {
    const terminal = this._terminal;
    const dimensions = this.proposeDimensions();
    if (!terminal || !dimensions) return;
    if (terminal.rows === dimensions.rows && terminal.cols === dimensions.cols) return;
    // Cells of the old size would linger on screen until their rows were drawn again.
    terminal._core._renderService.clear();
    terminal.resize(dimensions.cols, dimensions.rows);
  }

  proposeDimensions() {
    const terminal = this._terminal;
    const element = terminal && terminal.element;
    if (!element || !element.parentElement) return undefined;
    const core = terminal._core;
    const cell = core._renderService && core._renderService._charSizeService;
    if (!cell || !cell.width || !cell.height) return undefined;

    const parentStyle = window.getComputedStyle(element.parentElement);
    const parentHeight = pixels(parentStyle, 'height');
    const parentWidth = Math.max(0, pixels(parentStyle, 'width'));
    const style = window.getComputedStyle(element);
    const height = parentHeight - pixels(style, 'padding-top') - pixels(style, 'padding-bottom');
    const scrollBarWidth = core.viewport ? core.viewport.scrollBarWidth : NaN;
    const width = parentWidth - pixels(style, 'padding-left') - pixels(style, 'padding-right') - scrollBarWidth;
    if (!Number.isFinite(height) || !Number.isFinite(width)) return undefined;

    return {
      cols: Math.max(MINIMUM_COLS, Math.floor(width / cell.width)),
      rows: Math.max(MINIMUM_ROWS, Math.floor(height / cell.height)),
    };
  }
}
