// The desktop mascot page.  The window covers the whole screen and lets the
// mouse through; this script asks the native side where the cursor is, tells
// it when the mascot wants the mouse, turns other windows' top edges into
// ledges to stand on, and reacts to the client's connection state.
(function () {
  'use strict';

  const shell = window.__KAVRO__ || null;
  const noop = function () {};

  function invoke(command, args) {
    if (!shell) return Promise.reject('native side not available');
    try {
      return Promise.resolve(shell.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function log(level, message) {
    invoke('client_log', { level: level, message: String(message) }).catch(noop);
  }

  // ------------------------------------------------------ start-up values

  const boot = window.__KAVRO_PET__ || {};
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  // Both follow the screen when it changes (see 'kavro-pet-screen' below).
  let top = finite(boot.top) ? boot.top : 0;
  let floor = floorOf(boot.floor);

  function floorOf(value) {
    return Math.min(finite(value) && value !== 0 ? value : window.innerHeight, window.innerHeight - 12);
  }

  // A fault inside a loop is reported like any script error; the loop goes on.
  function rethrow(error) {
    setTimeout(function () { throw error; }, 0);
  }

  window.addEventListener('error', function (e) {
    log('error', 'error: ' + e.message + ' at ' + e.filename + ':' + e.lineno);
  });

  const stageEl = document.getElementById('stage');
  const floorEl = document.getElementById('floor');
  const ledgesEl = document.getElementById('ledges');
  floorEl.style.top = floor + 'px';

  // ------------------------------------------------------------------ texts

  const ZW = '\u200c';
  const TEXTS = {
    en: {
      menu: 'What shall I do?', open: 'Open Kavro', connect: 'Connect', disconnect: 'Disconnect',
      hide: 'Go rest', hello: 'Hi! I’m Ubo, I live on your desktop now 👋', connected: 'Connected! 🎉',
      disconnected: 'Disconnected…', notice: 'The route is shaky, I’m watching it 👀',
      traffic: 'Your traffic is nearly used up!', plan: 'Your plan ends soon', busy: 'One moment…',
      failed: 'That failed, open the app', hop: 'Jump on a window', follow: 'Follow me', following: 'Coming!',
      dance: 'Dance', dancing: 'Look at my moves! 💃'
    },
    fa: {
      menu: 'چی کار کنم؟', open: 'باز کردن Kavro', connect: 'وصل شو', disconnect: 'قطع کن',
      hide: 'برو استراحت کن', hello: 'سلام! من Ubo هستم، روی دسکتاپت می' + ZW + 'گردم 👋',
      connected: 'وصل شدیم! 🎉', disconnected: 'قطع شد…', notice: 'مسیر یه کم ناپایداره، حواسم هست 👀',
      traffic: 'ترافیک داره تموم می' + ZW + 'شه!', plan: 'اشتراکت داره تموم می' + ZW + 'شه', busy: 'یه لحظه…',
      failed: 'نشد، برنامه رو باز کن', hop: 'بپر روی یه پنجره', follow: 'دنبالم بیا', following: 'اومدم!',
      dance: 'برقص', dancing: 'ببین چه می' + ZW + 'رقصم! 💃'
    }
  };

  let lang = 'en';
  try {
    if (window.localStorage.getItem('mqp4_lang') === 'fa') lang = 'fa';
  } catch (e) { /* storage unavailable: English */ }
  const L = TEXTS[lang];

  try {
    window.localStorage.removeItem('km_pet_hidden');
  } catch (e) { /* storage unavailable */ }

  // ------------------------------------------------------------ page state

  const floorScene = { el: floorEl, anchor: floorEl, pose: 'idle' };
  let home = floorScene;
  let ledges = {};
  let ride = null;
  let state = null;
  let answered = false;
  let followUntil = 0;
  let nextWander = Date.now() + 8000;
  let hot = false;
  let held = false;
  let last = null;
  const told = {};

  const mascot = window.KavroMascot.init({
    scenes: [floorScene], dock: 'right', scale: 0.7, topSafe: top + 8, edgeTop: top + 6, idleSleep: 45000,
    storageKey: 'km_pet_hidden', menuTitle: L.menu, menu: buildMenu, ground: ground
  });

  const libraryFindSpot = mascot.findSpot;
  mascot.hide = function () { invoke('pet_hide').catch(noop); };
  mascot.pickScene = function () { return home; };
  mascot.findSpot = function (scene) {
    if (scene && scene.keep) {
      const kept = scene.keep;
      scene.keep = null;
      if (kept.el && kept.el.isConnected) return kept;
    }
    return libraryFindSpot.call(mascot, scene);
  };
  mascot.resettle = function () { mascot.fling(0, 0.05); };

  // A new screen size or work area (told by pet_view.js before the
  // window's resize reaches the library): the floor line and the top
  // margin move; the library then sets the mascot on its scene again.
  window.addEventListener('kavro-pet-screen', function (e) {
    const d = e.detail || {};
    const nextTop = finite(d.top) ? d.top : 0;
    const nextFloor = floorOf(d.floor);
    if (nextTop === top && nextFloor === floor) return;
    top = nextTop;
    floor = nextFloor;
    floorEl.style.top = floor + 'px';
    mascot.opts.topSafe = top + 8;
    mascot.opts.edgeTop = top + 6;
    log('info', 'screen changed: ' + window.innerWidth + 'x' + window.innerHeight + ', floor at ' + floor +
      ', top ' + top);
    mascot.schedule();
  });

  window.addEventListener('pointerdown', function () { held = true; }, true);
  window.addEventListener('pointerup', function () { held = false; }, true);
  window.addEventListener('pointercancel', function () { held = false; }, true);

  // ------------------------------------------------------------- the mouse

  function onUbo(x, y) {
    const el = document.elementFromPoint(x, y);
    return !!el && el !== document.body && el !== document.documentElement &&
      !stageEl.contains(el) && !floorEl.contains(el) && !ledgesEl.contains(el);
  }

  function uboBox() {
    const parts = [mascot.root.querySelector('.km-body')];
    if (mascot.menuOpen) parts.push(mascot.menu);
    if (mascot.talking) parts.push(mascot.bubble);
    let l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;
    parts.forEach(function (el) {
      if (!el) return;
      const box = el.getBoundingClientRect();
      if (!box.width || !box.height) return;
      l = Math.min(l, box.left); t = Math.min(t, box.top);
      r = Math.max(r, box.right); b = Math.max(b, box.bottom);
    });
    return l === Infinity ? null : [l, t, r - l, b - t];
  }

  function mouseTick() {
    invoke('pet_cursor').catch(function () { return null; }).then(function (pos) {
      try {
        const wanted = hot;
        if (Array.isArray(pos) && pos.length === 2 && Number.isFinite(pos[0]) && Number.isFinite(pos[1])) {
          const x = pos[0], y = pos[1];
          if (!wanted && (!last || last[0] !== x || last[1] !== y)) {
            window.dispatchEvent(new PointerEvent('pointermove', { pointerType: 'mouse', clientX: x, clientY: y }));
          }
          last = [x, y];
          hot = held || onUbo(x, y);
        } else {
          hot = false;
        }
        invoke('pet_set_interactive', { on: hot, rect: hot ? uboBox() : null }).catch(noop);
        if (window.KavroPetView) window.KavroPetView.follow(mascot);
      } catch (error) {
        rethrow(error);
      } finally {
        setTimeout(mouseTick, hot ? 40 : 60);
      }
    });
  }

  // ------------------------------------------------------- window ledges

  // Cuts [a, b] out of every stretch.
  function cut(stretches, a, b) {
    const out = [];
    stretches.forEach(function (s) {
      if (b <= s[0] || a >= s[1]) { out.push(s); return; }
      if (a > s[0]) out.push([s[0], a]);
      if (b < s[1]) out.push([b, s[1]]);
    });
    return out;
  }

  function validWindow(w) {
    return Array.isArray(w) && w.length >= 5 && [0, 1, 2, 3].every(function (i) { return Number.isFinite(w[i]); });
  }

  function edgesOf(list) {
    const room = 13 * mascot.u, W = window.innerWidth, edges = [];
    const wins = list.filter(validWindow);
    wins.forEach(function (w, i) {
      const x = w[0], y = w[1];
      if (y - room < top + 8 || y > floor - 40) return;
      let stretches = [[Math.max(x, 0), Math.min(x + w[2], W)]];
      for (let j = 0; j < i; j++) {
        const f = wins[j];
        if (f[1] < y + 4 && f[1] + f[3] > y - room) stretches = cut(stretches, f[0], f[0] + f[2]);
      }
      let k = 0;
      stretches.forEach(function (s) {
        if (s[1] - s[0] < 9 * mascot.u) return;
        edges.push({ key: w[4] + ':' + k, id: w[4], l: s[0], r: s[1], y: y, front: i === 0 });
        k++;
      });
    });
    return edges;
  }

  // Whether any ledge came, went or moved.
  function applyEdges(edges) {
    const next = {};
    let changed = false;
    edges.forEach(function (e) {
      let g = ledges[e.key];
      if (!g) {
        const el = document.createElement('div');
        el.className = 'ledge';
        ledgesEl.appendChild(el);
        g = { el: el, scene: { el: el, anchor: el, pose: 'idle' } };
        changed = true;
      } else if (g.l !== e.l || g.r !== e.r || g.y !== e.y || g.front !== e.front) {
        changed = true;
      }
      g.key = e.key; g.id = e.id; g.l = e.l; g.r = e.r; g.y = e.y; g.front = e.front;
      g.el.style.left = g.l + 'px';
      g.el.style.top = g.y + 'px';
      g.el.style.width = (g.r - g.l) + 'px';
      next[e.key] = g;
    });
    Object.keys(ledges).forEach(function (key) {
      if (next[key]) return;
      ledges[key].el.remove();
      changed = true;
    });
    ledges = next;
    return changed;
  }

  function ledgeList() {
    return Object.keys(ledges).map(function (key) { return ledges[key]; });
  }

  function ledgeOf(scene) {
    return ledgeList().find(function (g) { return g.scene === scene; }) || null;
  }

  // After a window tick; `changed`: its list moved a ledge.  The library
  // looks at the scenes again only when something it stands on or goes to
  // may have changed: its look waits for a display frame, and a quiet page
  // asking for one at every tick keeps the display's frame clock running.
  function ledgeCheck(changed) {
    const standing = mascot.mode === 'perch' && mascot.scene !== floorScene;
    const g = standing ? ledgeOf(mascot.scene) : null;
    const now = performance.now();
    if (standing && !g) {
      const x = mascot.screen().x;
      const same = ride && ledgeList().find(function (h) { return h.id === ride.g.id && h.l <= x && x <= h.r; });
      ride = null;
      if (same) {
        settleOn(same.scene, x);
        moveNow(same.scene);
        return;
      }
      log('info', 'pet: its window is gone, falling');
      home = floorScene;
      mascot.fling(0, 0.05);
      return;
    }
    if (g && ride && ride.g === g) {
      const dt = Math.max(16, now - ride.t);
      const vx = (g.l - ride.l) / dt, vy = (g.y - ride.y) / dt;
      ride.shake = Math.hypot(vx, vy) > 1.5 ? ride.shake + 1 : 0;
      if (ride.shake >= 2) {
        log('info', 'pet: shaken off its window');
        ride = null;
        home = floorScene;
        mascot.fling(0.8 * vx, 0.8 * Math.min(vy, 0) - 0.8);
        return;
      }
    }
    ride = g ? { g: g, l: g.l, y: g.y, t: now, shake: ride && ride.g === g ? ride.shake : 0 } : null;
    if (home !== floorScene && !ledgeOf(home)) {
      home = floorScene;
      changed = true;
    }
    if (changed) mascot.schedule();
  }

  function windowTick() {
    invoke('pet_windows').then(function (list) {
      if (!Array.isArray(list)) return;
      ledgeCheck(applyEdges(edgesOf(list)));
    }, noop).catch(rethrow).then(function () {
      setTimeout(windowTick, ride ? 100 : 400);
    });
  }

  // ------------------------------------------------------------- moving

  function settleOn(scene, x) {
    home = scene;
    const r = scene.el.getBoundingClientRect();
    const fx = r.width ? Math.min(1, Math.max(0, (x - r.left) / r.width)) : 0.5;
    scene.keep = { el: scene.el, fx: fx, dy: 0 };
  }

  function moveNow(scene) {
    scene.spot = scene.keep;
    scene.keep = null;
    mascot.jumpTo(scene, true);
  }

  // The landing test of a fall: the highest ledge under the feet within the
  // step, else the floor once the step reaches it.
  function ground(x, from, to) {
    let best = null;
    ledgeList().forEach(function (g) {
      if (g.l <= x && x <= g.r && from <= g.y && g.y <= to && (!best || g.y < best.y)) best = g;
    });
    if (!best && to >= floor) best = { scene: floorScene, y: floor };
    if (!best) return null;
    settleOn(best.scene, x);
    return best.y;
  }

  function wander(atOnce) {
    if (!atOnce && (mascot.mode !== 'perch' || mascot.act || mascot.talking || mascot.menuOpen ||
        mascot.sleeping)) return;
    const list = ledgeList().filter(function (g) { return g.scene !== mascot.scene; });
    const front = list.filter(function (g) { return g.front; });
    const r = Math.random();
    let next = floorScene;
    if (front.length && r < 0.45) next = front[Math.floor(Math.random() * front.length)].scene;
    else if (list.length && (r < 0.8 || atOnce)) next = list[Math.floor(Math.random() * list.length)].scene;
    if (next === mascot.scene) return;
    home = next;
    mascot.schedule();
  }

  function follow(x, y) {
    let best = null;
    ledgeList().forEach(function (g) {
      if (g.l <= x && x <= g.r && g.y >= y - 10 && (!best || g.y < best.y)) best = g;
    });
    const target = best ? best.scene : floorScene;
    const ty = best ? best.y : floor;
    const feet = mascot.screen();
    if (mascot.scene === target && Math.abs(feet.x - x) < 6 * mascot.u && Math.abs(feet.y - ty) < 4) return;
    settleOn(target, x);
    moveNow(target);
  }

  function step() {
    if (mascot.hidden) return;
    const now = Date.now();
    if (now < followUntil) {
      if (last && (mascot.mode === 'perch' || mascot.mode === 'float')) follow(last[0], last[1]);
      return;
    }
    if (now > nextWander) {
      nextWander = now + 12000 + Math.random() * 20000;
      wander(false);
    }
  }

  // ------------------------------------------------------------ app state

  function poll() {
    return invoke('get_app_state').then(function (next) {
      if (!next || typeof next !== 'object') return;
      const prev = state;
      state = next;
      if (!answered) { answered = true; return; }
      react(prev || {}, next);
    }, noop);
  }

  function react(prev, now) {
    if (now.connected === true && prev.connected !== true) mascot.celebrate(L.connected);
    else if (now.connected !== true && prev.connected === true) mascot.play('sad', 3500, L.disconnected);
    const listed = (s) => Array.isArray(s.notices) && s.notices.length > 0;
    if (listed(now) && !listed(prev)) mascot.play('startle', 3000, L.notice);
    const bw = now.bandwidth;
    if (bw && typeof bw.usage_percent === 'number' && bw.usage_percent >= 90 && !told.traffic) {
      told.traffic = true;
      mascot.play('dizzy', 3500, L.traffic);
    }
    const plan = now.plan;
    if (plan && plan.is_paid === true && typeof plan.remaining_days === 'number' && plan.remaining_days <= 3 &&
        !told.plan) {
      told.plan = true;
      mascot.play('think', 3500, L.plan);
    }
  }

  function toggleConnection() {
    const enable = !(state && state.connected === true);
    mascot.say(L.busy, 2000);
    invoke('toggle_connection', { enable: enable }).then(function () { poll(); }, function () {
      mascot.play('sad', 3000, L.failed);
    });
  }

  function buildMenu() {
    const items = [[L.open, function () { invoke('show_main_window').catch(noop); }]];
    if (state && state.logged_in === true) {
      items.push([state.connected === true ? L.disconnect : L.connect, toggleConnection]);
    }
    if (ledgeList().length) items.push([L.hop, function () { wander(true); }]);
    items.push([L.follow, function () {
      followUntil = Date.now() + 20000;
      mascot.say(L.following, 1600);
    }]);
    items.push([L.dance, function () {
      mascot.play('celebrate', 2600, L.dancing);
      mascot.confetti(40);
    }]);
    items.push([L.hide, function () { invoke('pet_hide').catch(noop); }]);
    return items;
  }

  // ------------------------------------------------------------------ start

  setInterval(step, 900);
  log('info', 'page ready: ' + window.innerWidth + 'x' + window.innerHeight + ', floor at ' + floor + ', top ' + top);
  invoke('pet_ready').catch(noop);
  setTimeout(function () { mascot.play('wave', 3500, L.hello); }, 1500);
  windowTick();
  poll();
  mouseTick();
  setInterval(poll, 15000);
})();
