// The mascot page's view covers only the part of the screen around the
// figure, so that drawing it costs that part only; the page keeps the
// coordinates of the whole window all the same.  Its body, as large as the
// window, is shifted by the view's place, and what the page reads back
// (the window's size, boxes, pointer positions, the element at a point) is
// shifted back.  The native side moves the view in two steps: the command
// pet_view with the new place, then, once the body is shifted, pet_view
// without one.
(function () {
  'use strict';

  const W = window.innerWidth;
  const H = window.innerHeight;
  let ox = 0;
  let oy = 0;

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
  // makes itself already carry the window's.
  [['clientX', 'x', function () { return ox; }], ['clientY', 'y', function () { return oy; }]]
    .forEach(function (axis) {
      const own = Object.getOwnPropertyDescriptor(MouseEvent.prototype, axis[0]).get;
      const get = function () {
        const v = own.call(this);
        return this.isTrusted ? v + axis[2]() : v;
      };
      Object.defineProperty(MouseEvent.prototype, axis[0], { configurable: true, get: get });
      Object.defineProperty(MouseEvent.prototype, axis[1], { configurable: true, get: get });
    });
  // The view's moves are no resize of the page.
  window.addEventListener('resize', function (e) { e.stopImmediatePropagation(); }, true);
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

  function around(box) {
    const l = Math.max(0, Math.floor(box[0] - ROOM)), t = Math.max(0, Math.floor(box[1] - ROOM));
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
    if (fits(clipped, view) && view[2] * view[3] <= 2 * next[2] * next[3]) return;
    if (next.every(function (v, i) { return v === view[i]; })) return;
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

  window.KavroPetView = { follow: follow, check: check };
})();
