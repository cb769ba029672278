// The mascot page's view covers only the part of the screen around the
// figure, so that drawing it costs that part only; the page keeps the
// coordinates of the whole window all the same.  Its body, as large as the
// window, is shifted by the view's place, and what the page reads back
// (the window's size, boxes, pointer positions, the element at a point) is
// shifted back.  The native side moves the view in two steps: the command
// pet_view with the new place, then, once the body is shifted, pet_view
// without one.  The native side also tells the page where its window
// stands on the screen and how large it is, once the page is ready and
// again whenever the screen changes (screen()).
(function () {
  'use strict';

  let W = window.innerWidth;
  let H = window.innerHeight;
  let ox = 0;
  let oy = 0;
  // The window's top-left corner on the screen, once told.
  let origin = null;

  Object.defineProperty(window, 'innerWidth', { configurable: true, get: function () { return W; } });
  Object.defineProperty(window, 'innerHeight', { configurable: true, get: function () { return H; } });

  const rectOf = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function () {
    const r = rectOf.call(this);
    return new DOMRect(r.x + ox, r.y + oy, r.width, r.height);
  };
  const elementAt = Document.prototype.elementFromPoint;
  Document.prototype.elementFromPoint = function (x, y) {
    return elementAt.call(this, x - ox, y - oy);
  };
  // Events from the pointer come in the view's coordinates; those the page
  // makes itself already carry the window's.  While the view moves, an
  // event may have been placed in the view where it was or where it is
  // going, and the page cannot tell which: the pointer's place on the
  // screen, less the window's, is right either way.
  [['clientX', 'x', 'screenX', function () { return ox; }], ['clientY', 'y', 'screenY', function () { return oy; }]]
    .forEach(function (axis) {
      const own = Object.getOwnPropertyDescriptor(MouseEvent.prototype, axis[0]).get;
      const onScreen = Object.getOwnPropertyDescriptor(MouseEvent.prototype, axis[2]).get;
      const corner = axis[1];
      const get = function () {
        if (!this.isTrusted) return own.call(this);
        if (origin) return onScreen.call(this) - origin[corner];
        return own.call(this) + axis[3]();
      };
      Object.defineProperty(MouseEvent.prototype, axis[0], { configurable: true, get: get });
      Object.defineProperty(MouseEvent.prototype, axis[1], { configurable: true, get: get });
    });
  // The view's moves are no resize of the page; a new screen size is.
  let resizing = false;
  window.addEventListener('resize', function (e) { if (!resizing) e.stopImmediatePropagation(); }, true);
  window.addEventListener('scroll', function () { if (window.scrollX || window.scrollY) window.scrollTo(0, 0); },
    true);

  function shift(x, y) {
    ox = x;
    oy = y;
    const body = document.body;
    body.style.width = W + 'px';
    body.style.height = H + 'px';
    body.style.transform = 'translate(' + -x + 'px,' + -y + 'px)';
  }

  // How far around the figure it can draw: its effects above the head, a
  // jump, the confetti it throws.
  const AROUND = 40;
  const CONFETTI = { side: 130, up: 190, down: 90 };
  // Room left around what is drawn when the view moves, and how close to
  // its edge that may come before it moves again.
  const ROOM = 72;
  const EDGE = 12;

  let mascot = null;
  let view = [0, 0, W, H];
  let moving = false;
  let again = false;
  // The window changed size: the view moves at the next look, wherever it is.
  let stale = false;
  let confettiUntil = 0;

  function drawn() {
    if (mascot.root.style.display === 'none') return null;
    const u = mascot.u, s = mascot.screen();
    let l = s.x - 12 * u - AROUND, t = s.y - 19 * u - AROUND;
    let r = s.x + 12 * u + AROUND, b = s.y + 5 * u + AROUND;
    if (Date.now() < confettiUntil) {
      l = Math.min(l, s.x - CONFETTI.side); r = Math.max(r, s.x + CONFETTI.side);
      t = Math.min(t, s.y - 7 * u - CONFETTI.up); b = Math.max(b, s.y - 7 * u + CONFETTI.down);
    }
    [mascot.bubble, mascot.menu].forEach(function (el) {
      const box = el && el.getBoundingClientRect();
      if (!box || !box.width || !box.height) return;
      l = Math.min(l, box.left - 8); t = Math.min(t, box.top - 8);
      r = Math.max(r, box.right + 8); b = Math.max(b, box.bottom + 8);
    });
    return [l, t, r, b];
  }

  // What is drawn lies inside the view with room to its edges, but for
  // the edges the view shares with the window.
  function fits(box, v) {
    return (box[0] >= v[0] + EDGE || v[0] === 0) && (box[1] >= v[1] + EDGE || v[1] === 0) &&
      (box[2] <= v[0] + v[2] - EDGE || v[0] + v[2] === W) && (box[3] <= v[1] + v[3] - EDGE || v[1] + v[3] === H);
  }

  // Never wholly outside the window, even when what is drawn is (the screen
  // just shrank under the mascot): a view the window does not show gets no
  // frames, and the page's next look, which moves the mascot back in, waits
  // for one.
  function around(box) {
    const l = Math.min(W - 1, Math.max(0, Math.floor(box[0] - ROOM)));
    const t = Math.min(H - 1, Math.max(0, Math.floor(box[1] - ROOM)));
    const r = Math.min(W, Math.ceil(box[2] + ROOM)), b = Math.min(H, Math.ceil(box[3] + ROOM));
    return [l, t, Math.max(1, r - l), Math.max(1, b - t)];
  }

  function check() {
    if (!mascot) return;
    if (moving) { again = true; return; }
    const box = drawn();
    if (!box) return;
    const clipped = [Math.max(0, box[0]), Math.max(0, box[1]), Math.min(W, box[2]), Math.min(H, box[3])];
    const next = around(clipped);
    // A view far larger than needed (at the start, after a menu) shrinks.
    if (!stale && fits(clipped, view) && view[2] * view[3] <= 2 * next[2] * next[3]) return;
    if (!stale && next.every(function (v, i) { return v === view[i]; })) return;
    stale = false;
    moving = true;
    const shell = window.__KAVRO__;
    Promise.resolve(shell.invoke('pet_view', { rect: next })).then(function () {
      view = next;
      shift(next[0], next[1]);
      return shell.invoke('pet_view', {});
    }).catch(function () { /* the view stays where it is */ }).then(function () {
      moving = false;
      if (again) { again = false; check(); }
    });
  }

  // Follows the mascot from now on: each of its moves, lines, menus and
  // confetti may move the view.  Called again, looks once more.
  function follow(m) {
    if (mascot) return check();
    if (!window.__KAVRO__) return;
    mascot = m;
    ['place', 'fitBubble'].forEach(function (name) {
      const own = m[name];
      m[name] = function () {
        const result = own.apply(this, arguments);
        check();
        return result;
      };
    });
    const confetti = m.confetti;
    m.confetti = function () {
      confettiUntil = Date.now() + 1800;
      confetti.apply(this, arguments);
      check();
    };
    check();
  }

  const finite = function (v) { return typeof v === 'number' && Number.isFinite(v); };

  // Where the window stands on the screen ({x, y}), its size (width,
  // height) and the work area in it (top, floor), from the native side.
  // The page hears 'kavro-pet-screen' with them, then, when the size
  // changed, a resize of the window like any page.
  function screen(s) {
    if (!s || typeof s !== 'object') return;
    if (finite(s.x) && finite(s.y)) origin = { x: s.x, y: s.y };
    const resized = finite(s.width) && finite(s.height) && s.width > 0 && s.height > 0 &&
      (s.width !== W || s.height !== H);
    if (resized) {
      W = s.width;
      H = s.height;
      shift(ox, oy);
      stale = true;
    }
    window.dispatchEvent(new CustomEvent('kavro-pet-screen', { detail: { top: s.top, floor: s.floor } }));
    if (!resized) return;
    resizing = true;
    try {
      window.dispatchEvent(new Event('resize'));
    } finally {
      resizing = false;
    }
    check();
  }

  window.KavroPetView = { follow: follow, check: check, screen: screen };
})();
