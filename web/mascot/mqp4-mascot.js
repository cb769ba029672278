// Ubo, the mascot: an animated pixel figure that lives on a web page.
// One self-contained script; one global, KavroMascot.  The figure is an SVG
// drawing on a 24 x 24 grid, posed by classes whose animations run in the
// style engine; the script only swaps classes and moves one box.
(function () {
  'use strict';
  if (window.KavroMascot) return;

  const loaderScript = document.currentScript;

  // ---------------------------------------------------------------- drawing

  const OX = 5, OY = 7;
  const fmt = (v) => String(Math.round(v * 1000) / 1000);

  // One rectangle at local (x, y), shifted into the drawing.
  function R(x, y, w, h, cls) {
    return '<rect x="' + fmt(x + OX) + '" y="' + fmt(y + OY) + '" width="' + fmt(w) +
      '" height="' + fmt(h) + '"' + (cls ? ' class="' + cls + '"' : '') + '/>';
  }

  // A pixel pattern: every horizontal run of "X" cells becomes one rectangle.
  function P(rows, x0, y0, u, cls) {
    let out = '';
    rows.forEach((row, j) => {
      let i = 0;
      while (i < row.length) {
        if (row[i] !== 'X') { i++; continue; }
        const start = i;
        while (i < row.length && row[i] === 'X') i++;
        out += R(x0 + start * u, y0 + j * u, (i - start) * u, u, cls);
      }
    });
    return out;
  }

  const Z = ['XXX', '..X', '.X.', 'X..', 'XXX'];
  const HEART = ['.XX.XX.', 'XXXXXXX', 'XXXXXXX', '.XXXXX.', '..XXX..', '...X...'];
  const BANG = ['X', 'X', 'X', '.', 'X'];
  const DROP = ['.X.', 'XXX', 'XXX', '.X.'];
  const SPARK = ['.X.', 'XXX', '.X.'];
  const COIN = ['.XX.', 'XXXX', 'XXXX', '.XX.'];

  const SKINS = {
    x: {
      back: '',
      body: R(4, 4, 6, 5),
      ant: R(6.5, 1.6, 1, 2.6, 'km-c') + R(6, 0.2, 2, 1.6, 'km-ant-tip'),
      eyeL: R(5, 5, 1, 2, 'km-ink'),
      eyeR: R(8, 5, 1, 2, 'km-ink'),
      armL: R(3, 3, 2, 2) + R(2, 2, 2, 2) + R(1, 1, 2, 2),
      armR: R(9, 3, 2, 2) + R(10, 2, 2, 2) + R(11, 1, 2, 2),
      legL: R(3, 8, 2, 2) + R(2, 9, 2, 2) + R(1, 10, 2, 2),
      legR: R(9, 8, 2, 2) + R(10, 9, 2, 2) + R(11, 10, 2, 2),
      face: ''
    }
  };

  const PROPS =
    '<g class="km-prop km-book">' + R(2.4, 7, 9.2, 4.3, 'km-cover') +
      R(2.9, 7.35, 3.9, 3.6, 'km-paper') + R(7.2, 7.35, 3.9, 3.6, 'km-paper') +
      R(3.4, 8, 2.9, 0.35, 'km-line') + R(3.4, 8.8, 2.9, 0.35, 'km-line') +
      R(3.4, 9.6, 2, 0.35, 'km-line') + R(7.7, 8, 2.9, 0.35, 'km-line') +
      R(7.7, 8.8, 2.3, 0.35, 'km-line') +
      '<g class="km-page">' + R(7.2, 7.35, 3.9, 3.6, 'km-paper2') + '</g></g>' +
    '<g class="km-prop km-pad">' + R(2.4, 7.6, 9.2, 3.2, 'km-pc') + R(2.4, 10.4, 2.4, 1.5, 'km-pc') +
      R(9.2, 10.4, 2.4, 1.5, 'km-pc') + R(3.4, 8.9, 1.8, 0.6, 'km-ink') + R(4, 8.3, 0.6, 1.8, 'km-ink') +
      R(9.1, 8.2, 0.8, 0.8, 'km-btn-a') + R(10, 9.1, 0.8, 0.8, 'km-btn-b') +
      R(6.3, 8.6, 1.4, 0.5, 'km-ink') + '</g>' +
    '<g class="km-prop km-laptop">' + R(3, 8, 8, 3.4, 'km-pc') + R(6.4, 9.1, 1.2, 1.2, 'km-logo') +
      R(1.8, 11.4, 10.4, 0.8, 'km-steel') + '</g>' +
    '<g class="km-prop km-dumb">' + R(1.5, 0.2, 11, 0.6, 'km-steel') + R(0.4, -1, 1.4, 3, 'km-pc') +
      R(12.2, -1, 1.4, 3, 'km-pc') + R(-0.2, -0.5, 0.6, 2, 'km-pc') + R(13.6, -0.5, 0.6, 2, 'km-pc') + '</g>' +
    '<g class="km-prop km-coin">' + P(COIN, 5.8, -4.2, 0.6, 'km-gold') + R(6.8, -3.6, 0.4, 1.2, 'km-ink') + '</g>';

  // The magnifier rides inside the right arm; drawn smooth, in drawing units.
  const LENS = '<g class="km-prop km-lens"><circle cx="18.7" cy="7.3" r="1.7"/>' +
    '<line x1="16.7" y1="9.3" x2="17.5" y2="8.5"/></g>';

  function arc(r) {
    const y = fmt(7.6 - 0.6 * r);
    return 'M' + fmt(12 - 0.8 * r) + ' ' + y + 'A' + fmt(r) + ' ' + fmt(r) + ' 0 0 1 ' + fmt(12 + 0.8 * r) + ' ' + y;
  }

  const EFFECTS =
    '<g class="km-fx km-zz"><g class="km-z1">' + P(Z, 10.5, -1.5, 0.5, 'km-pc') + '</g>' +
      '<g class="km-z2">' + P(Z, 12.4, -4.2, 0.62, 'km-pc') + '</g>' +
      '<g class="km-z3">' + P(Z, 14.6, -7, 0.75, 'km-pc') + '</g></g>' +
    '<g class="km-fx km-heart">' + P(HEART, 4.9, -5.2, 0.6, 'km-pink') + '</g>' +
    '<g class="km-fx km-bang">' + P(BANG, 12.6, -3.8, 0.75, 'km-gold') + '</g>' +
    '<g class="km-fx km-tear">' + P(DROP, 4.9, 7, 0.38, 'km-water') + P(DROP, 8.4, 7, 0.38, 'km-water') + '</g>' +
    '<g class="km-fx km-sweat">' + P(DROP, 11.2, 2.4, 0.5, 'km-water') + '</g>' +
    '<g class="km-fx km-spark"><g class="km-s1">' + P(SPARK, -0.6, 2.4, 0.6, 'km-gold') + '</g>' +
      '<g class="km-s2">' + P(SPARK, 13, 3.6, 0.6, 'km-gold') + '</g></g>' +
    '<g class="km-fx km-sig"><path class="km-sig-1" d="' + arc(2) + '"/>' +
      '<path class="km-sig-2" d="' + arc(3.4) + '"/><path class="km-sig-3" d="' + arc(4.8) + '"/></g>';

  function part(skin, key) {
    return skin[key] != null ? skin[key] : SKINS.x[key];
  }

  // The inside of the rig group for a skin; parts a skin lacks come from "x".
  function rigMarkup(name) {
    const s = SKINS[name] || SKINS.x;
    return part(s, 'back') +
      '<g class="km-jet">' + R(1.4, 12, 1.2, 1.4, 'km-f1') + R(11.4, 12, 1.2, 1.4, 'km-f1') +
        R(1.7, 13.2, 0.6, 1, 'km-f2') + R(11.7, 13.2, 0.6, 1, 'km-f2') + '</g>' +
      '<g class="km-leg km-leg-l km-c">' + part(s, 'legL') + '</g>' +
      '<g class="km-leg km-leg-r km-c">' + part(s, 'legR') + '</g>' +
      '<g class="km-core"><g class="km-c">' + part(s, 'body') + '</g>' +
        '<g class="km-ant">' + part(s, 'ant') + '</g>' +
        '<g class="km-blush">' + R(4.4, 7.4, 1.1, 0.6) + R(8.5, 7.4, 1.1, 0.6) + '</g>' +
        '<g class="km-look"><g class="km-eyes"><g class="km-eye km-eye-l">' + part(s, 'eyeL') + '</g>' +
          '<g class="km-eye km-eye-r">' + part(s, 'eyeR') + '</g></g>' + part(s, 'face') + '</g></g>' +
      PROPS +
      '<g class="km-arm km-arm-l km-c">' + part(s, 'armL') + '</g>' +
      '<g class="km-arm km-arm-r km-c">' + part(s, 'armR') + LENS + '</g>';
  }

  const HIT_FINE = [5.5, 7.4, 13, 12.6];
  const HIT_COARSE = [3.5, 5, 17, 16];

  function svgMarkup(name, coarse) {
    const h = coarse ? HIT_COARSE : HIT_FINE;
    return '<svg class="km-svg" viewBox="0 0 24 24" shape-rendering="crispEdges" aria-hidden="true" focusable="false">' +
      '<ellipse class="km-shadow" cx="12" cy="19.35" rx="4.8" ry="0.7"/>' +
      '<g class="km-rig">' + rigMarkup(name) + '</g>' + EFFECTS +
      '<rect class="km-hit" x="' + h[0] + '" y="' + h[1] + '" width="' + h[2] + '" height="' + h[3] + '"/></svg>';
  }

  // ------------------------------------------------------------- the poses

  const POSES = ['idle', 'wave', 'point', 'read', 'workout', 'game', 'ping', 'search', 'type', 'think',
    'pay', 'sleep', 'celebrate', 'excited', 'love', 'spin', 'startle', 'dizzy', 'sad', 'shy',
    'stretch', 'tap', 'lookaround', 'walk', 'air', 'fall', 'jet', 'hover', 'dangle'];

  // Selector shorthands of the figure's groups, for the pose table below.
  const G = {
    rig: '.km-rig', core: '.km-core', armL: '.km-arm-l', armR: '.km-arm-r', legL: '.km-leg-l',
    legR: '.km-leg-r', eyes: '.km-eyes', eye: '.km-eye', look: '.km-look', shadow: '.km-shadow',
    blush: '.km-blush', jet: '.km-jet', ant: '.km-ant', antTip: '.km-ant-tip', sig: '.km-sig',
    sig1: '.km-sig-1', sig2: '.km-sig-2', sig3: '.km-sig-3', book: '.km-book', page: '.km-page',
    pad: '.km-pad', btnA: '.km-btn-a', btnB: '.km-btn-b', laptop: '.km-laptop', logo: '.km-logo',
    dumb: '.km-dumb', coin: '.km-coin', lens: '.km-lens', zz: '.km-zz', z1: '.km-z1', z2: '.km-z2',
    z3: '.km-z3', heart: '.km-heart', bang: '.km-bang', tear: '.km-tear', sweat: '.km-sweat',
    spark: '.km-spark', s1: '.km-s1', s2: '.km-s2'
  };

  const SHOW = 'display:inline';
  const NO_SHADOW = { shadow: 'opacity:0' };
  const HAPPY = { eye: 'transform:translateY(-.3px) scaleY(.35)!important' };
  const a = (v) => 'animation:' + v;
  const t = (v) => 'transform:' + v;
  const tI = (v) => 'transform:' + v + '!important';

  // pose -> { group: declarations }
  const POSE_RULES = {
    idle: { rig: a('km-bob 2.6s ease-in-out infinite'), armL: a('km-sway-l 2.6s ease-in-out infinite'),
      armR: a('km-sway-r 2.6s ease-in-out infinite') },
    wave: { armR: a('km-wave .36s ease-in-out infinite alternate'), armL: t('rotate(-35deg)'),
      core: a('km-tilt .72s ease-in-out infinite'), rig: a('km-bob 1.44s ease-in-out infinite') },
    point: { rig: a('km-bob 1.2s ease-in-out infinite'), armL: t('rotate(-30deg)'), armR: t('rotate(30deg)') },
    read: { book: SHOW, armL: t('rotate(-98deg)'), armR: t('rotate(98deg)'), eyes: t('translateY(.7px)'),
      core: a('km-nod 3.2s ease-in-out infinite'), look: a('km-scan 3.2s steps(4) infinite'),
      page: a('km-page 3.2s ease-in-out infinite') },
    workout: { dumb: SHOW + ';' + a('km-lift 1.3s ease-in-out infinite'),
      armL: a('km-lift-l 1.3s ease-in-out infinite'), armR: a('km-lift-r 1.3s ease-in-out infinite'),
      rig: a('km-squat 1.3s ease-in-out infinite'), eye: a('km-strain 1.3s ease-in-out infinite'),
      sweat: SHOW + ';' + a('km-drip 1.3s ease-in infinite') },
    game: { pad: SHOW, armL: a('km-tap-l .22s ease-in-out infinite alternate'),
      armR: a('km-tap-r .26s ease-in-out infinite alternate'), eyes: t('translateY(.6px) scaleY(.8)'),
      rig: a('km-jitter .5s steps(2) infinite'), btnA: a('km-flash .44s steps(1) infinite'),
      btnB: a('km-flash .52s steps(1) infinite reverse'), spark: SHOW,
      s1: a('km-twinkle 1.1s steps(1) infinite'), s2: a('km-twinkle 1.1s .55s steps(1) infinite') },
    ping: { ant: SHOW, sig: SHOW, armL: t('rotate(-82deg)'), armR: t('rotate(82deg)'),
      antTip: a('km-flash 1.2s steps(1) infinite'), sig1: a('km-wave-out 1.2s ease-out infinite'),
      sig2: a('km-wave-out 1.2s .2s ease-out infinite'), sig3: a('km-wave-out 1.2s .4s ease-out infinite'),
      look: a('km-glance 2.4s ease-in-out infinite'), rig: a('km-bob 1.2s ease-in-out infinite') },
    search: { lens: SHOW, armR: a('km-sweep 1.8s ease-in-out infinite'), armL: t('rotate(-40deg)'),
      look: a('km-follow 1.8s ease-in-out infinite'), rig: a('km-lean 1.8s ease-in-out infinite') },
    type: { laptop: SHOW, armL: a('km-tap-l .16s ease-in-out infinite alternate'),
      armR: a('km-tap-r .16s .08s ease-in-out infinite alternate'), eyes: t('translateY(.8px) scaleY(.7)'),
      logo: a('km-flash 1s steps(1) infinite') },
    think: { armR: t('rotate(138deg)'), armL: t('rotate(-30deg)'), look: tI('translate(-.6px,-.6px)'),
      core: a('km-tilt 2.4s ease-in-out infinite') },
    pay: { coin: SHOW + ';' + a('km-flip .9s cubic-bezier(.3,.7,.4,1) infinite'),
      armR: a('km-toss .9s ease-in-out infinite'), armL: t('rotate(-30deg)'), look: tI('translate(0,-.7px)') },
    sleep: { eye: tI('translateY(.7px) scaleY(.14)'), rig: a('km-breathe 3s ease-in-out infinite'),
      armL: t('rotate(-38deg)'), armR: t('rotate(38deg)'), zz: SHOW,
      z1: a('km-z 3s infinite backwards'), z2: a('km-z 3s 1s infinite backwards'),
      z3: a('km-z 3s 2s infinite backwards') },
    celebrate: Object.assign({ rig: a('km-jump .5s cubic-bezier(.3,.6,.4,1) infinite'),
      shadow: a('km-shrink .5s cubic-bezier(.3,.6,.4,1) infinite'),
      armL: a('km-cheer-l .25s ease-in-out infinite alternate'),
      armR: a('km-cheer-r .25s ease-in-out infinite alternate'), blush: 'opacity:1' }, HAPPY),
    excited: Object.assign({ rig: a('km-hop2 .35s ease-out 2'),
      armL: a('km-cheer-l .12s ease-in-out infinite alternate'),
      armR: a('km-cheer-r .12s ease-in-out infinite alternate') }, HAPPY),
    love: Object.assign({ heart: SHOW + ';' + a('km-float-up 1.2s ease-out forwards'),
      rig: a('km-hop2 .4s ease-out 2'), armL: t('rotate(-70deg)'), armR: t('rotate(70deg)'),
      blush: 'opacity:1' }, HAPPY),
    spin: { rig: a('km-spin .7s ease-in-out') },
    startle: { bang: SHOW, rig: a('km-hop2 .3s ease-out'), eye: tI('scale(1.25,1.2)'),
      armL: t('rotate(30deg)'), armR: t('rotate(-30deg)') },
    dizzy: { rig: a('km-wobble .6s ease-in-out infinite'), look: a('km-orbit .5s linear infinite'),
      armL: a('km-sway-l .6s ease-in-out infinite'), armR: a('km-sway-r .6s ease-in-out infinite'),
      spark: SHOW, s1: a('km-twinkle .4s steps(1) infinite'), s2: a('km-twinkle .4s .2s steps(1) infinite') },
    sad: { eye: tI('translateY(.6px) scaleY(.55)'), armL: t('rotate(-72deg)'), armR: t('rotate(72deg)'),
      rig: a('km-sigh 2.4s ease-in-out infinite'), tear: SHOW + ';' + a('km-tear 1.4s ease-in infinite') },
    shy: { armL: a('km-cover-l 2.6s ease-in-out infinite'), armR: t('rotate(166deg)'), blush: 'opacity:1',
      rig: a('km-bob 2.6s ease-in-out infinite') },
    stretch: { armL: a('km-str-l 2.2s ease-in-out'), armR: a('km-str-r 2.2s ease-in-out'),
      rig: a('km-str 2.2s ease-in-out'), eye: tI('translateY(-.2px) scaleY(.3)') },
    tap: { legR: a('km-tap .24s ease-in-out infinite alternate'), armL: t('rotate(-82deg)'),
      armR: t('rotate(82deg)'), look: tI('translate(.4px,-.4px)') },
    lookaround: { look: a('km-around 2.2s ease-in-out'), core: a('km-tilt 1.1s ease-in-out 2') },
    walk: { legL: a('km-step-l .28s ease-in-out infinite alternate'),
      legR: a('km-step-r .28s ease-in-out infinite alternate'), rig: a('km-bob .28s ease-in-out infinite'),
      armL: a('km-sway-l .56s ease-in-out infinite'), armR: a('km-sway-r .56s ease-in-out infinite') },
    air: Object.assign({ armL: t('rotate(36deg)'), armR: t('rotate(-36deg)'), legL: t('rotate(-26deg)'),
      legR: t('rotate(26deg)') }, NO_SHADOW),
    fall: Object.assign({ armL: a('km-flail-l .14s linear infinite alternate'),
      armR: a('km-flail-r .14s linear infinite alternate'), legL: a('km-step-l .18s linear infinite alternate'),
      legR: a('km-step-r .18s linear infinite alternate'), eye: tI('scale(1.3,1.25)'),
      rig: a('km-wobble .5s ease-in-out infinite') }, NO_SHADOW),
    jet: Object.assign({ jet: SHOW + ';' + a('km-flame .1s steps(2) infinite'), armL: t('rotate(-62deg)'),
      armR: t('rotate(62deg)'), legL: t('rotate(-20deg)'), legR: t('rotate(20deg)'),
      look: tI('translateY(-.6px)') }, NO_SHADOW),
    hover: Object.assign({ jet: SHOW + ';' + a('km-flame .2s steps(2) infinite') + ';' + t('scaleY(.6)'),
      rig: a('km-bob 1.6s ease-in-out infinite'), legL: t('rotate(-12deg)'), legR: t('rotate(12deg)'),
      armL: a('km-sway-l 1.6s ease-in-out infinite'), armR: a('km-sway-r 1.6s ease-in-out infinite') }, NO_SHADOW),
    dangle: Object.assign({ rig: a('km-swing 1s ease-in-out infinite') + ';transform-origin:12px 8px',
      armL: t('rotate(42deg)'), armR: t('rotate(-42deg)'),
      legL: a('km-step-l .5s ease-in-out infinite alternate'),
      legR: a('km-step-r .5s ease-in-out infinite alternate'), eye: tI('scale(1.2,1.25)') }, NO_SHADOW)
  };

  // name -> stops; a stop that names no transform while others do returns to none.
  const KEYFRAMES = {
    'km-bob': '50%{transform:translateY(-.4px)}',
    'km-sway-l': '0%,100%{transform:rotate(-8deg)}50%{transform:rotate(2deg)}',
    'km-sway-r': '0%,100%{transform:rotate(8deg)}50%{transform:rotate(-2deg)}',
    'km-wave': 'from{transform:rotate(-8deg)}to{transform:rotate(-62deg)}',
    'km-tilt': '0%,100%{transform:rotate(-3deg)}50%{transform:rotate(3deg)}',
    'km-jab': '0%,100%{transform:rotate(var(--km-pa)) scale(1)}50%{transform:rotate(var(--km-pa)) scale(1.12)}',
    'km-nod': '0%,70%,100%{transform:none}80%{transform:translateY(.35px)}',
    'km-scan': '0%{transform:translateX(.5px)}100%{transform:translateX(-.6px)}',
    'km-page': '0%,62%{transform:scaleX(1)}82%,100%{transform:scaleX(-1)}',
    'km-lift': '0%,100%{transform:translateY(3.7px)}45%,60%{transform:translateY(0)}',
    'km-lift-l': '0%,100%{transform:rotate(-30deg)}45%,60%{transform:rotate(45deg)}',
    'km-lift-r': '0%,100%{transform:rotate(30deg)}45%,60%{transform:rotate(-45deg)}',
    'km-squat': '0%,100%{transform:scale(1.04,.9)}45%,60%{transform:scale(.98,1.04)}',
    'km-strain': '0%,30%,100%{transform:none}45%,60%{transform:scaleY(.4)}',
    'km-drip': '0%,40%{transform:none;opacity:0}50%{transform:none;opacity:1}100%{transform:translate(.8px,4px);opacity:0}',
    'km-tap-l': 'from{transform:rotate(-104deg)}to{transform:rotate(-94deg)}',
    'km-tap-r': 'from{transform:rotate(104deg)}to{transform:rotate(94deg)}',
    'km-jitter': '0%{transform:translateX(-.25px)}100%{transform:translateX(.25px)}',
    'km-flash': '50%{fill:var(--km-ink)}',
    'km-twinkle': '0%{opacity:1}50%{opacity:0}',
    'km-wave-out': '0%{opacity:0}30%{opacity:1}100%{opacity:0}',
    'km-glance': '0%,40%{transform:translateX(-.6px)}50%,90%{transform:translateX(.6px)}',
    'km-sweep': '0%,100%{transform:rotate(20deg)}50%{transform:rotate(-25deg)}',
    'km-follow': '0%,100%{transform:translate(.7px,.2px)}50%{transform:translate(.7px,-.5px)}',
    'km-lean': '0%,100%{transform:rotate(2deg)}50%{transform:rotate(-2deg)}',
    'km-flip': '0%,100%{transform:translateY(3px) scaleX(1)}25%{transform:translateY(-.5px) scaleX(-1)}' +
      '50%{transform:translateY(-2px) scaleX(1)}75%{transform:translateY(-.5px) scaleX(-1)}',
    'km-toss': '0%,100%{transform:rotate(-25deg)}15%{transform:rotate(-55deg)}',
    'km-breathe': '50%{transform:scale(1.04,.96)}',
    'km-z': '0%{opacity:0;transform:translate(-1px,1.5px)}30%,70%{opacity:1;transform:none}' +
      '100%{opacity:0;transform:translate(1px,-1px)}',
    'km-jump': '0%,100%{transform:scale(1.08,.88)}15%{transform:scale(.94,1.08)}50%{transform:translateY(-3.2px)}',
    'km-shrink': '50%{transform:scale(.6);opacity:.5}',
    'km-cheer-l': 'from{transform:rotate(35deg)}to{transform:rotate(58deg)}',
    'km-cheer-r': 'from{transform:rotate(-35deg)}to{transform:rotate(-58deg)}',
    'km-hop2': '50%{transform:translateY(-1.6px)}',
    'km-float-up': '0%{transform:translateY(2px) scale(.6);opacity:0}25%{transform:translateY(0) scale(1);opacity:1}' +
      '100%{transform:translateY(-3px);opacity:0}',
    'km-spin': '0%{transform:none}25%{transform:translateY(-2.5px) scaleX(.1)}50%{transform:translateY(-3.5px) scaleX(-1)}' +
      '75%{transform:translateY(-2.5px) scaleX(.1)}100%{transform:none}',
    'km-wobble': '0%,100%{transform:rotate(-9deg)}50%{transform:rotate(9deg)}',
    'km-orbit': '0%,100%{transform:translate(.6px,0)}25%{transform:translate(0,.6px)}' +
      '50%{transform:translate(-.6px,0)}75%{transform:translate(0,-.6px)}',
    'km-sigh': '50%{transform:scale(1.03,.93)}',
    'km-tear': '0%{transform:none;opacity:0}20%{transform:none;opacity:1}100%{transform:translateY(3px);opacity:0}',
    'km-cover-l': '0%,68%,100%{transform:rotate(-166deg)}76%,92%{transform:rotate(-128deg)}',
    'km-step-l': 'from{transform:rotate(-18deg)}to{transform:rotate(14deg)}',
    'km-step-r': 'from{transform:rotate(-14deg)}to{transform:rotate(18deg)}',
    'km-flail-l': 'from{transform:rotate(25deg)}to{transform:rotate(60deg)}',
    'km-flail-r': 'from{transform:rotate(-25deg)}to{transform:rotate(-60deg)}',
    'km-flame': '50%{opacity:.55}',
    'km-swing': '0%,100%{transform:rotate(-7deg)}50%{transform:rotate(7deg)}',
    'km-land': '0%{transform:scale(1.18,.76)}60%{transform:scale(.95,1.06)}100%{transform:none}',
    'km-peek-blink': '0%,92%,100%{transform:none}95%{transform:scaleY(.12)}',
    'km-str-l': '0%,100%{transform:rotate(-10deg)}30%,70%{transform:rotate(48deg)}',
    'km-str-r': '0%,100%{transform:rotate(10deg)}30%,70%{transform:rotate(-48deg)}',
    'km-str': '0%,100%{transform:none}30%,70%{transform:scale(.96,1.08)}',
    'km-tap': 'from{transform:none}to{transform:rotate(-16deg)}',
    'km-around': '0%,100%{transform:none}20%,40%{transform:translateX(-.75px)}60%,80%{transform:translateX(.75px)}'
  };

  const BASE_CSS = [
    '.km-layer{position:absolute;left:0;top:0;width:100%;height:0;overflow:hidden;pointer-events:none}',
    '.km,.km-peek{--km-color:var(--accent,#c6f432);--km-ink:var(--accent-ink,#0d1200);' +
      '--km-prop:var(--text,#eceef1);--km-bg:var(--surface,#111317);--km-gold:#fbbf24;--km-pink:#f472b6;' +
      '--km-water:#7dd3fc;--km-paper:#f4f4ee;--km-steel:#9aa0a8}',
    '.km{position:absolute;left:0;top:0;z-index:var(--km-z,35);pointer-events:none;' +
      'width:calc(24*var(--km-u,5.4px));height:calc(24*var(--km-u,5.4px));will-change:transform;' +
      '-webkit-tap-highlight-color:transparent}',
    '.km.km-fixed{position:fixed}',
    '.km-body{position:absolute;inset:0;transition:transform .45s cubic-bezier(.3,1.3,.5,1)}',
    '.km-svg{position:absolute;left:0;top:0;width:100%;height:100%;display:block;overflow:visible;touch-action:none}',
    '.km-svg *{transform-box:view-box}',
    '.km-rig{transform-origin:12px 19px;filter:drop-shadow(0 .35px 0 rgba(0,0,0,.28))}',
    '.km-core{transform-origin:12px 16px}',
    '.km-arm-l{transform-origin:9.5px 11.5px}.km-arm-r{transform-origin:14.5px 11.5px}',
    '.km-leg-l{transform-origin:9.5px 15.5px}.km-leg-r{transform-origin:14.5px 15.5px}',
    '.km-eyes{transform-origin:12px 13px}.km-eye-l{transform-origin:10.5px 13px}.km-eye-r{transform-origin:13.5px 13px}',
    '.km-page{transform-origin:12.1px 14px}.km-dumb{transform-origin:12px 7.5px}.km-coin{transform-origin:12px 4px}',
    '.km-heart{transform-origin:12px 3.6px}.km-jet{transform-origin:12px 19px}',
    '.km-shadow{transform-origin:12px 19.35px;fill:rgba(0,0,0,.28);transition:opacity .2s}',
    '.km-look{transition:transform .18s ease-out}',
    '.km-c,.km-c rect{fill:var(--km-color)}',
    '.km-ink{fill:var(--km-ink)}.km-pc{fill:var(--km-prop)}.km-gold{fill:var(--km-gold)}.km-pink{fill:var(--km-pink)}',
    '.km-water{fill:var(--km-water)}.km-steel{fill:var(--km-steel)}.km-paper{fill:var(--km-paper)}',
    '.km-paper2{fill:var(--km-paper);filter:brightness(.93)}.km-line{fill:#b9bcc2}.km-cover{fill:var(--km-gold)}',
    '.km-logo{fill:var(--km-color)}.km-btn-a{fill:var(--km-color)}.km-btn-b{fill:var(--km-gold)}',
    '.km-ant-tip{fill:var(--km-gold)}.km-f1{fill:var(--km-gold)}.km-f2{fill:#f97316}',
    '.km-blush{opacity:0;transition:opacity .2s}.km-blush rect{fill:var(--km-pink)}',
    '.km-lens{shape-rendering:geometricPrecision}',
    '.km-lens circle{fill:rgba(125,211,252,.25);stroke:var(--km-prop);stroke-width:.55}',
    '.km-lens line{stroke:var(--km-prop);stroke-width:.8;stroke-linecap:round}',
    '.km-sig{shape-rendering:geometricPrecision}',
    '.km-sig path{fill:none;stroke:var(--km-color);stroke-width:.5;stroke-linecap:round;opacity:0}',
    '.km-prop,.km-fx,.km-ant,.km-jet{display:none}',
    '.km-hit{fill:transparent;pointer-events:all;cursor:grab;touch-action:none}',
    // state classes
    '.km-frozen,.km-frozen *{animation-play-state:paused!important}',
    '.km-blink .km-eye{transform:scaleY(.12)}',
    '.km.km-crouch .km-rig{animation:none;transform:scale(1.12,.8)}',
    '.km.km-land .km-rig{animation:km-land .24s ease-out}',
    '.km-dragging .km-hit{cursor:grabbing}',
    '.km-dragging .km-x{display:none}',
    '.km-peeking .km-body{transform:translateY(calc(2.6*var(--km-u) + 12px))}',
    '.km-peeking .km-shadow{opacity:0}',
    '.km-probe .km-hit,.km-peek.km-probe{pointer-events:none}',
    // speech bubble
    '.km-say{position:absolute;left:50%;bottom:calc(100% - 7.5*var(--km-u));box-sizing:border-box;' +
      'transform:translate(calc(-50% + var(--km-sdx,0px)),6px) scale(.9);transform-origin:50% 100%;' +
      'width:max-content;max-width:min(250px,calc(100vw - 32px));padding:7px 13px;border-radius:13px;' +
      'background:var(--km-bg);color:var(--km-prop);border:1.5px solid var(--km-color);' +
      'font:500 13px/1.65 var(--sans,system-ui,sans-serif);text-align:center;direction:rtl;' +
      'unicode-bidi:plaintext;white-space:normal;opacity:0;pointer-events:none;' +
      'transition:opacity .18s,transform .22s cubic-bezier(.3,1.5,.5,1);box-shadow:0 10px 28px -14px rgba(0,0,0,.6)}',
    '.km-say::after{content:"";position:absolute;left:calc(50% - var(--km-sdx,0px));top:100%;width:9px;height:9px;' +
      'background:var(--km-bg);border-right:1.5px solid var(--km-color);border-bottom:1.5px solid var(--km-color);' +
      'transform:translate(-50%,-4px) rotate(45deg)}',
    '.km-say-down .km-say{bottom:auto;top:calc(100% + 8px);transform-origin:50% 0}',
    '.km-say-down .km-say::after{top:auto;bottom:100%;transform:translate(-50%,4px) rotate(-135deg)}',
    '.km-talk .km-say{opacity:1;transform:translate(calc(-50% + var(--km-sdx,0px)),0) scale(1)}',
    '.km-menu-on .km-say,.km-dragging .km-say{opacity:0;visibility:hidden}',
    '.km-say .km-off{opacity:0}',
    // close button
    '.km-x{position:absolute;top:calc(7*var(--km-u));right:calc(3*var(--km-u));box-sizing:border-box;width:22px;' +
      'height:22px;margin:0;padding:0;border-radius:50%;border:1px solid var(--line-strong,rgba(255,255,255,.2));' +
      'background:var(--km-bg);color:var(--km-prop);font:600 13px/1 system-ui,sans-serif;display:flex;' +
      'align-items:center;justify-content:center;cursor:pointer;opacity:0;transform:scale(.6);pointer-events:none;' +
      'transition:opacity .15s,transform .15s}',
    '.km-hover .km-x,.km-x:focus-visible{opacity:1;transform:none;pointer-events:auto}',
    // confetti
    '.km-bit{position:absolute;left:50%;top:48%;width:6px;height:6px;pointer-events:none}',
    // peek tab
    '.km-peek{position:fixed;bottom:0;left:18px;z-index:var(--km-z,35);width:60px;height:30px;overflow:hidden;' +
      'margin:0;border:0;padding:0;background:none;cursor:pointer;transform:translateY(100%);visibility:hidden;' +
      'transition:transform .3s cubic-bezier(.3,1.4,.5,1),visibility 0s .3s}',
    '.km-peek.km-right{left:auto;right:18px}',
    '.km-peek.on{transform:none;visibility:visible;transition:transform .3s cubic-bezier(.3,1.4,.5,1)}',
    '.km-peek.on:hover,.km-peek.on:focus-visible{transform:translateY(-5px)}',
    '.km-peek .km-svg{left:0;top:-11px;width:60px;height:60px}',
    '.km-peek .km-shadow,.km-peek .km-hit{display:none}.km-peek .km-rig{filter:none}',
    '.km-peek.on .km-eye{animation:km-peek-blink 4s infinite}',
    // menu
    '.km-menu{position:absolute;left:50%;bottom:calc(100% - 7.5*var(--km-u));box-sizing:border-box;' +
      'transform:translate(calc(-50% + var(--km-sdx,0px)),8px) scale(.92);transform-origin:50% 100%;display:flex;' +
      'flex-direction:column;gap:2px;min-width:190px;width:max-content;max-width:min(260px,calc(100vw - 24px));' +
      'padding:6px;border-radius:14px;background:var(--km-bg);border:1.5px solid var(--km-color);' +
      'box-shadow:0 18px 40px -16px rgba(0,0,0,.65);direction:rtl;font:500 13.5px/1.5 var(--sans,system-ui,sans-serif);' +
      'color:var(--km-prop);opacity:0;pointer-events:none;visibility:hidden;' +
      'transition:opacity .16s,transform .22s cubic-bezier(.3,1.5,.5,1),visibility 0s .22s}',
    '.km-menu-on .km-menu{opacity:1;pointer-events:auto;visibility:visible;' +
      'transform:translate(calc(-50% + var(--km-sdx,0px)),0) scale(1);' +
      'transition:opacity .16s,transform .22s cubic-bezier(.3,1.5,.5,1)}',
    '.km-menu-down .km-menu{bottom:auto;top:calc(100% + 6px);transform-origin:50% 0}',
    '.km-menu-h{padding:4px 10px 6px;font-size:11.5px;color:var(--muted,#8b929c);unicode-bidi:plaintext;text-align:right}',
    '.km-menu button{all:unset;box-sizing:border-box;display:block;width:100%;padding:8px 10px;border-radius:9px;' +
      'cursor:pointer;text-align:right;color:var(--km-prop);font:inherit;unicode-bidi:plaintext}',
    '.km-menu button:hover,.km-menu button:focus-visible{background:var(--surface-2,rgba(255,255,255,.07));color:var(--km-color)}'
  ];

  function buildCSS() {
    const out = BASE_CSS.slice();
    POSES.forEach((pose) => {
      const rules = POSE_RULES[pose] || {};
      Object.keys(rules).forEach((key) => {
        out.push('.km-p-' + pose + ' ' + G[key] + '{' + rules[key] + '}');
      });
    });
    // the pointing arm
    out.push('.km-p-point.km-aim-l .km-arm-l,.km-p-point.km-aim-r .km-arm-r{transform:rotate(var(--km-pa));' +
      'animation:km-jab .7s ease-in-out infinite}');
    Object.keys(KEYFRAMES).forEach((name) => { out.push('@keyframes ' + name + '{' + KEYFRAMES[name] + '}'); });
    out.push('@media (prefers-reduced-motion:reduce){.km,.km *,.km *::after,.km-peek,.km-peek *' +
      '{animation:none!important;transition:none!important}}');
    return out.join('\n');
  }

  function injectCSS() {
    if (document.getElementById('km-style')) return;
    const style = document.createElement('style');
    style.id = 'km-style';
    style.textContent = buildCSS();
    (document.head || document.documentElement).appendChild(style);
  }

  // --------------------------------------------------------- lines and words

  const ZW = '\u200c';  // zero-width non-joiner
  const LINES = {
    hello: 'سلام! من Uboام 👋',
    poke: ['هی! قلقلکم می' + ZW + 'آد', 'ایکس' + ZW + 'ام، نه مربع!', 'پینگت چنده؟',
      'من دو تا دی' + ZW + 'ان' + ZW + 'اس دارم، تو چی؟', '۴۰۳؟ دیگه نه!', 'بکشم، ببرم هر جا خواستی'],
    dizzy: 'سرم گیج رفت…',
    wake: 'بیدارم، بیدارم!',
    sleep: 'خُرررر…',
    copy: 'کپی شد! حالا بزنش تو دستگاهت',
    cta: ['بزن بریم!', 'عالیه، بریم!', 'این انتخاب خوبیه'],
    fall: 'وااای!',
    up: 'برگشتیم بالا!',
    drag: 'منو کجا می' + ZW + 'بری؟',
    drop: 'هوپ!',
    hide: 'باشه، قایم می' + ZW + 'شم',
    back: 'برگشتم!',
    ok: ['عالی شد! ✅', 'انجام شد! 🎉', 'ایول!'],
    fail: ['اوه… یه مشکلی پیش اومد 😕', 'نشد! پیغام رو یه نگاه بنداز'],
    shy: 'نگاه نمی' + ZW + 'کنم، قول! 🙈',
    throw: 'وووووی!',
    copied: 'کپی شد! ✂️'
  };

  // Failure words are looked for first.  Words that hold a success word
  // ("unsuccessful", "ناموفق", "غیرفعال", "نشد") are failures.
  const FAIL = ['خطا', 'ناموفق', 'نامعتبر', 'نشد', 'نمی' + ZW + 'شود', 'نمیشود', 'نمی' + ZW + 'توان', 'نمیتوان',
    'مجاز نیست', 'منقضی', 'اشتباه', 'رد شد', 'پر است', 'وجود ندارد', 'پیدا نشد', 'غیرفعال', 'غیر' + ZW + 'فعال',
    'غیر فعال', 'error', 'fail', 'invalid', 'denied', 'unsuccessful'];
  const OK = ['موفق', 'شد', 'فعال', 'ذخیره', 'ارسال', 'کپی', '✓', 'success', 'done'];

  function classify(text) {
    const s = String(text).toLowerCase();
    if (FAIL.some((w) => s.includes(w))) return 'fail';
    if (OK.some((w) => s.includes(w))) return 'ok';
    return null;
  }

  const BUSY = ['a', 'button', 'input', 'select', 'textarea', 'label', 'summary', 'details', '[onclick]',
    '[role="button"]', '[role="tab"]', '[role="link"]', '[tabindex]:not([tabindex="-1"])', 'img', 'video',
    'canvas', 'iframe', 'pre', 'code', 'table', 'kbd', '.chip', '.tag', '.badge', '[data-mascot-avoid]'];

  const DEFAULTS = {
    scenes: null, dock: 'left', pose: 'idle', color: null,
    ctas: '[data-mascot-cta], .btn-accent, [data-copy], #copyBoth',
    idleSleep: 20000, storageKey: 'km_hidden_v1', lines: null, zIndex: null, topSafe: 96, ctaRules: [],
    toast: null, alerts: null, shy: 'input[type="password"]', modals: [], modalZ: 110, scale: 1, busy: null,
    quiet: '[data-mascot-quiet]', avoid: '[data-mascot-avoid]', menu: null, menuTitle: null, skin: 'x', edgeTop: 12
  };

  // ---------------------------------------------------------------- helpers

  const mono = () => performance.now();
  const wall = () => Date.now();
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const pick = (list) => list[Math.floor(Math.random() * list.length)];
  const FAR_PAST = -1e12;

  function media(query) {
    try { return !!(window.matchMedia && window.matchMedia(query).matches); } catch (e) { return false; }
  }
  function storeGet(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function storeSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* storage refused */ }
  }
  function storeDel(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* storage refused */ }
  }
  function validSelector(sel) {
    if (typeof sel !== 'string' || !sel.trim()) return false;
    try { document.createDocumentFragment().querySelector(sel); return true; } catch (e) { return false; }
  }
  function matches(el, sel) {
    if (!el || el.nodeType !== 1 || !sel) return false;
    try { return el.matches(sel); } catch (e) { return false; }
  }
  function closest(el, sel) {
    if (el && el.nodeType !== 1) el = el.parentElement;
    if (!el || !sel) return null;
    try { return el.closest(sel); } catch (e) { return null; }
  }
  function queryAll(sel, root) {
    if (!sel) return [];
    try { return Array.from((root || document).querySelectorAll(sel)); } catch (e) { return []; }
  }
  function resolve(ref) {
    if (!ref) return null;
    if (ref.nodeType === 1) return ref;
    return typeof ref === 'string' ? (queryAll(ref)[0] || null) : null;
  }
  function numberOrNone(v) {
    if (v == null || String(v).trim() === '') return undefined;
    const n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }
  function overlaps(r1, r2) {
    return r1.left < r2.right && r2.left < r1.right && r1.top < r2.bottom && r2.top < r1.bottom;
  }
  function shuffle(list) {
    for (let i = list.length - 1; i > 0; i--) {
      const j = Math.floor(Math.random() * (i + 1));
      const tmp = list[i]; list[i] = list[j]; list[j] = tmp;
    }
    return list;
  }
  function element(tag, cls) {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    return el;
  }
  function reflow(el) { return el.offsetWidth; }

  let current = null;

  // ------------------------------------------------------------ the instance

  function Mascot(options) {
    const o = Object.assign({}, DEFAULTS);
    Object.keys(options || {}).forEach((k) => { if (options[k] !== undefined) o[k] = options[k]; });
    this.opts = o;
    this.lines = Object.assign({}, LINES, o.lines || {});
    this.poses = POSES.slice();
    this.reduced = media('(prefers-reduced-motion: reduce)');
    this.coarse = media('(pointer: coarse)');
    this._listeners = [];
    this._timers = {};
    this._intervals = [];
    this._observers = [];

    injectCSS();
    this.skinName = SKINS[o.skin] ? o.skin : 'x';
    this.root = element('div', 'km km-p-idle');
    this.root.setAttribute('data-skin', this.skinName);
    const body = element('div', 'km-body');
    body.innerHTML = svgMarkup(this.skinName, this.coarse);
    this.svgEl = body.firstChild;
    this.hit = this.svgEl.querySelector('.km-hit');
    this.bubble = element('div', 'km-say');
    this.bubble.setAttribute('aria-hidden', 'true');
    this.menu = element('div', 'km-menu');
    this.menu.setAttribute('role', 'menu');
    this.closeBtn = element('button', 'km-x');
    this.closeBtn.type = 'button';
    this.closeBtn.setAttribute('aria-label', 'پنهان کردن ماسکات');
    this.closeBtn.textContent = '×';
    body.appendChild(this.bubble);
    body.appendChild(this.menu);
    body.appendChild(this.closeBtn);
    this.root.appendChild(body);
    this.bodyEl = body;
    if (o.color) this.root.style.setProperty('--km-color', o.color);
    if (o.zIndex != null) this.root.style.setProperty('--km-z', String(o.zIndex));

    this.peek = element('button', 'km-peek' + (o.dock === 'right' ? ' km-right' : ''));
    this.peek.type = 'button';
    this.peek.setAttribute('aria-label', 'نمایش ماسکات');
    this.peek.title = 'Ubo';
    this.peek.setAttribute('data-skin', this.skinName);
    this.peek.innerHTML = svgMarkup(this.skinName, false);
    if (o.color) this.peek.style.setProperty('--km-color', o.color);

    this.layer = element('div', 'km-layer');
    this.layer.appendChild(this.root);
    document.body.appendChild(this.layer);
    document.body.appendChild(this.peek);
    this.look = this.root.querySelector('.km-look');

    // start state
    this.cur = 'idle'; this.act = null; this.poseOverride = null; this.hopPose = null; this.floatPose = null;
    this.floatPoseT = FAR_PAST; this.shy = false; this.sleeping = false; this.frozen = false; this.hidden = false;
    this.mode = 'enter'; this.scene = null; this.fixed = false; this.x = 0; this.y = 0;
    this.talking = false; this.menuOpen = false; this.gaze = { x: 0, y: 0 }; this.sdx = 0;
    this.visited = new Map(); this.focusScene = null; this.focusT = FAR_PAST; this.layoutDirty = false;
    this.lastInput = wall(); this.nextLife = 0; this.pointer = null; this.vy = 0;
    this.lastScrollY = window.scrollY; this.lastScrollT = 0; this.pokes = []; this.popT = FAR_PAST;
    this.modalEl = null; this.lastNearT = FAR_PAST; this.lastCtaHoverT = FAR_PAST; this.lastCtaT = FAR_PAST;
    this.typeAt = FAR_PAST; this.shyLineT = FAR_PAST; this.lastCta = null; this.lastFallT = FAR_PAST;
    this.lastUpT = FAR_PAST; this.floatLookT = FAR_PAST; this.press = null; this.samples = [];
    this.sayW = 0; this.sayH = 0; this.menuW = 0; this.menuH = 0; this.vh = window.innerHeight; this._raf = 0; this._updRaf = 0; this._ptrRaf = 0;

    this.busySel = BUSY.concat(validSelector(o.busy) ? [o.busy] : []).join(',');

    this.measure();
    this.place(0, 0);
    this.fitLayer();
    this.scenes = this.collectScenes();
    this.bind();
    this.blinkLoop();
    this._intervals.push(setInterval(() => this.idleCheck(), 1000));
    if (Array.isArray(o.modals) && o.modals.length) this._intervals.push(setInterval(() => this.checkModal(), 250));

    if (storeGet(o.storageKey) === '1') {
      this.hidden = true;
      this.root.style.display = 'none';
      this.peek.classList.add('on');
    } else {
      this.timer('enter', () => this.enter(), 600);
    }
  }

  const M = Mascot.prototype;

  // One named timer each: starting it again replaces the pending one.
  M.timer = function (name, fn, ms) {
    clearTimeout(this._timers[name]);
    this._timers[name] = setTimeout(() => { delete this._timers[name]; fn(); }, ms);
  };
  M.cancel = function (name) {
    clearTimeout(this._timers[name]);
    delete this._timers[name];
  };
  M.on = function (target, type, fn, opts) {
    target.addEventListener(type, fn, opts);
    this._listeners.push([target, type, fn, opts]);
  };
  M.isMine = function (el) {
    return !!el && (this.root.contains(el) || this.peek.contains(el));
  };

  // ------------------------------------------------------ scale and drawing

  M.measure = function () {
    const w = window.innerWidth;
    const base = w < 480 ? 3.6 : w < 900 ? 4.4 : 5.4;
    this.u = Math.round(base * (this.opts.scale || 1) * 1e6) / 1e6;
    this.vw = w;
    this.small = w < 720;
    this.root.style.setProperty('--km-u', this.u + 'px');
    (this.scenes || []).forEach((s) => { s.spot = null; });
  };

  M.place = function (x, y) {
    this.x = x;
    this.y = y;
    const u = this.u;
    this.root.style.transform = 'translate3d(' + Math.round(x - 12 * u) + 'px,' + Math.round(y - 19 * u) + 'px,0)';
    if (this.talking || this.menuOpen) {
      this.fitBubble();
      this.sideBubble();
    }
  };

  // Places at a feet position given in page coordinates.
  M.placeAt = function (p) {
    if (this.fixed) this.place(p.x - window.scrollX, p.y - window.scrollY);
    else this.place(p.x, p.y);
  };

  M.screen = function () {
    return this.fixed ? { x: this.x, y: this.y } : { x: this.x - window.scrollX, y: this.y - window.scrollY };
  };

  M.setFixed = function (on) {
    on = !!on;
    if (on === this.fixed) return;
    const sx = window.scrollX, sy = window.scrollY;
    this.fixed = on;
    this.root.classList.toggle('km-fixed', on);
    if (on) this.place(this.x - sx, this.y - sy);
    else this.place(this.x + sx, this.y + sy);
  };

  M.effective = function () {
    switch (this.mode) {
      case 'drag': return 'dangle';
      case 'throw': return 'fall';
      case 'hop': return this.hopPose || 'air';
    }
    if (this.act) return this.act;
    if (this.shy) return 'shy';
    if (this.sleeping) return 'sleep';
    if (this.mode === 'float') return this.floatPose || 'idle';
    if (this.poseOverride) return this.poseOverride;
    return (this.scene && this.scene.pose) || this.opts.pose;
  };

  M.refresh = function (restart) {
    const pose = this.effective();
    if (pose === this.cur && !restart) return;
    this.root.classList.remove('km-p-' + this.cur);
    if (restart) reflow(this.root);
    this.root.classList.add('km-p-' + pose);
    this.cur = pose;
    if (pose === 'point') this.aim();
  };

  M.play = function (pose, ms, say) {
    this.cancel('act');
    this.sleeping = false;
    if (this.act === pose) {
      POSES.forEach((p) => this.root.classList.remove('km-p-' + p));
      reflow(this.root);
    }
    this.act = pose;
    this.refresh(true);
    this.setPeeking();
    if (say) this.say(say);
    this.timer('act', () => {
      this.act = null;
      this.refresh();
      this.setPeeking();
    }, ms > 0 ? ms : 2400);
  };

  M.setPose = function (pose) {
    this.poseOverride = pose || null;
    this.refresh();
  };

  M.lookDir = function (dx, dy) {
    if (!dx && !dy) {
      this.gaze = { x: 0, y: 0 };
      this.look.style.transform = '';
      return;
    }
    const m = Math.hypot(dx, dy) || 1;
    this.gaze = { x: (0.7 * dx / m).toFixed(2), y: (0.55 * dy / m).toFixed(2) };
    this.look.style.transform = 'translate(' + this.gaze.x + 'px,' + this.gaze.y + 'px)';
  };

  M.lookAtPoint = function (px, py) {
    const s = this.screen();
    const hx = s.x, hy = s.y - 6 * this.u;
    if (Math.hypot(px - hx, py - hy) < 20) this.lookDir(0, 0);
    else this.lookDir(px - hx, py - hy);
  };

  M.aim = function () {
    const sc = this.scene;
    let target = sc && sc.pointEl;
    if (!target && sc && typeof sc.point === 'string') {
      target = queryAll(sc.point).find((el) => el.getBoundingClientRect().width !== 0) || null;
    }
    const cl = this.root.classList;
    if (!target) { cl.remove('km-aim-l', 'km-aim-r'); return; }
    const r = target.getBoundingClientRect();
    const tx = r.left + r.width / 2, ty = r.top + r.height / 2;
    const s = this.screen(), u = this.u;
    const left = tx < s.x;
    const shx = s.x + (left ? -2.5 : 2.5) * u, shy = s.y - 7.5 * u;
    const angle = Math.atan2(ty - shy, tx - shx) * 180 / Math.PI;
    const rot = angle - (left ? -135 : -45);
    const norm = ((rot + 540) % 360) - 180;
    this.root.style.setProperty('--km-pa', norm.toFixed(1) + 'deg');
    cl.toggle('km-aim-l', left);
    cl.toggle('km-aim-r', !left);
    if (!this.pointer || mono() - this.pointer.t >= 2500) this.lookAtPoint(tx, ty);
  };

  M.blinkLoop = function () {
    this.timer('blink', () => {
      if (this.frozen || document.hidden) { this.blinkLoop(); return; }
      this.root.classList.add('km-blink');
      this.timer('unblink', () => {
        this.root.classList.remove('km-blink');
        this.blinkLoop();
      }, 140);
    }, 2200 + 3800 * Math.random());
  };

  M.setSkin = function (name) {
    if (!Object.prototype.hasOwnProperty.call(SKINS, name)) return false;
    this.skinName = name;
    [this.root, this.peek].forEach((host) => {
      const rig = host.querySelector('.km-rig');
      if (rig) rig.innerHTML = rigMarkup(name);
      host.setAttribute('data-skin', name);
    });
    this.look = this.root.querySelector('.km-look');
    if (this.gaze.x || this.gaze.y) {
      this.look.style.transform = 'translate(' + this.gaze.x + 'px,' + this.gaze.y + 'px)';
    }
    return true;
  };

  // ------------------------------------------------------ bubble and menu

  M.say = function (text, ms) {
    if (typeof text === 'function') text = text(this);
    if (Array.isArray(text)) text = text.length ? pick(text) : '';
    text = text == null ? '' : String(text);
    if (!text || this.hidden || this.menuOpen) return;
    this.stopLine();
    const typed = element('span');
    const rest = element('span', 'km-off');
    rest.textContent = text;
    this.bubble.textContent = '';
    this.bubble.appendChild(typed);
    this.bubble.appendChild(rest);
    this.sayW = this.bubble.offsetWidth;
    this.sayH = this.bubble.offsetHeight;
    this.talking = true;
    this.sideBubble();
    this.setPeeking();
    this.fitBubble();
    this.root.classList.add('km-talk');
    if (this.quietOverlap()) {
      this.hush();
      this.setPeeking();
      return;
    }
    const chars = Array.from(text);
    if (this.reduced) {
      typed.textContent = text;
      rest.textContent = '';
    } else {
      let n = 0;
      this._typing = setInterval(() => {
        n++;
        typed.textContent = chars.slice(0, n).join('');
        rest.textContent = chars.slice(n).join('');
        if (n >= chars.length) { clearInterval(this._typing); this._typing = 0; }
      }, 28);
    }
    this.timer('say', () => { this.hush(); this.setPeeking(); }, ms > 0 ? ms : 1800 + 60 * chars.length);
  };

  M.quietOverlap = function () {
    const b = this.bubble.getBoundingClientRect();
    return queryAll(this.opts.quiet).some((el) => {
      const r = el.getBoundingClientRect();
      return r.width !== 0 && overlaps(r, b);
    });
  };

  M.stopLine = function () {
    this.cancel('say');
    if (this._typing) { clearInterval(this._typing); this._typing = 0; }
  };

  M.hush = function () {
    this.stopLine();
    this.talking = false;
    this.root.classList.remove('km-talk');
  };

  // The bubble and the menu open above the figure unless they would reach
  // past the top edge there, then below it; decided again wherever the
  // figure goes while one is open (a line said as it drops in from above
  // the screen goes above it once it stands lower down).  The heights were
  // measured on opening: no layout per frame.
  M.sideBubble = function () {
    const head = this.screen().y - 12 * this.u;
    if (this.menuOpen) this.root.classList.toggle('km-menu-down', head - this.menuH < this.opts.edgeTop);
    if (this.talking) this.root.classList.toggle('km-say-down', head - this.sayH < this.opts.edgeTop);
  };

  M.fitBubble = function () {
    const w = this.menuOpen ? this.menuW : this.sayW;
    const x = this.screen().x, W = window.innerWidth;
    let shift = 0;
    if (x - w / 2 < 10) shift = 10 - (x - w / 2);
    if (x + w / 2 + shift > W - 10) shift = W - 10 - (x + w / 2);
    shift = Math.round(shift);
    if (shift !== this.sdx) {
      this.sdx = shift;
      this.root.style.setProperty('--km-sdx', shift + 'px');
    }
  };

  M.openMenu = function () {
    let items = typeof this.opts.menu === 'function' ? this.opts.menu(this) : this.opts.menu;
    items = (Array.isArray(items) ? items : []).filter((it) =>
      Array.isArray(it) && it.length && it[0] != null && String(it[0]) !== '' &&
      !(typeof it[2] === 'function' && it[2](this) === false));
    if (!items.length) return false;
    this.hush();
    const menu = this.menu;
    menu.textContent = '';
    const title = this.opts.menuTitle != null && this.opts.menuTitle !== '' ? String(this.opts.menuTitle) : 'چی کار کنم؟';
    const head = element('div', 'km-menu-h');
    head.textContent = title;  // text, never markup
    menu.appendChild(head);
    menu.setAttribute('aria-label', title);
    items.forEach((it) => {
      const btn = element('button');
      btn.type = 'button';
      btn.setAttribute('role', 'menuitem');
      btn.textContent = String(it[0]);
      btn.addEventListener('click', (e) => {
        e.stopPropagation();
        this.closeMenu();
        if (typeof it[1] === 'function') it[1](this);
        else if (typeof it[1] === 'string') window.location.href = it[1];
      });
      menu.appendChild(btn);
    });
    this.menuOpen = true;
    this.root.classList.add('km-menu-on');
    this.setPeeking();
    this.menuW = menu.offsetWidth;
    this.menuH = menu.offsetHeight;
    this.sideBubble();
    this.fitBubble();
    this.timer('menu', () => this.closeMenu(), 9000);
    return true;
  };

  M.closeMenu = function () {
    if (!this.menuOpen) return;
    this.menuOpen = false;
    this.cancel('menu');
    this.root.classList.remove('km-menu-on');
    this.setPeeking();
  };

  const BIT_COLORS = ['var(--km-color)', 'var(--km-gold)', 'var(--km-pink)', 'var(--km-water)', 'var(--km-prop)'];

  M.confetti = function (n) {
    if (this.reduced) return;
    const count = n == null ? 26 : n;
    for (let i = 0; i < count; i++) {
      const bit = element('span', 'km-bit');
      bit.style.background = BIT_COLORS[i % BIT_COLORS.length];
      if (i % 3 === 0) bit.style.height = '3px';
      const dx = -110 + 220 * Math.random();
      const rise = 70 + 90 * Math.random();
      const turn = -360 + 720 * Math.random();
      const ms = 1000 + 600 * Math.random();
      this.root.appendChild(bit);
      if (bit.animate) {
        bit.animate([
          { transform: 'translate(-50%,-50%)', opacity: 1 },
          { transform: 'translate(calc(-50% + ' + (0.6 * dx).toFixed(1) + 'px),calc(-50% - ' + rise.toFixed(1) +
            'px)) rotate(' + (turn / 2).toFixed(1) + 'deg)', opacity: 1, offset: 0.4 },
          { transform: 'translate(calc(-50% + ' + dx.toFixed(1) + 'px),calc(-50% + ' + (140 - rise).toFixed(1) +
            'px)) rotate(' + turn.toFixed(1) + 'deg)', opacity: 0 }
        ], { duration: ms, easing: 'cubic-bezier(.2,.7,.4,1)', fill: 'forwards' });
      }
      setTimeout(() => bit.remove(), ms);
    }
  };

  M.celebrate = function (msg) {
    this.play('celebrate', 1700, msg || this.lines.cta);
    this.confetti();
  };

  // -------------------------------------------------------------- placement

  M.collectScenes = function () {
    const list = [];
    (Array.isArray(this.opts.scenes) ? this.opts.scenes : []).forEach((s) => {
      if (!s) return;
      const sc = Object.assign({}, s);
      sc.el = resolve(sc.el);
      if (!sc.el) return;
      list.push(sc);
    });
    queryAll('[data-mascot]').forEach((el) => {
      if (this.isMine(el)) return;
      const at = (name) => el.getAttribute('data-mascot-' + name);
      list.push({
        el: el, pose: el.getAttribute('data-mascot') || undefined, say: at('say') || undefined,
        anchor: at('anchor') || undefined, anchorSm: at('anchor-sm') || undefined, edge: at('edge') || undefined,
        x: numberOrNone(at('x')), xSm: numberOrNone(at('x-sm')), fixedX: el.hasAttribute('data-mascot-fixed-x'),
        intro: at('intro') || undefined, introSay: at('intro-say') || undefined, point: at('point') || undefined
      });
    });
    list.forEach((sc) => {
      sc.pointEl = sc.point && sc.point.nodeType === 1 ? sc.point : null;
      sc.spot = null;
    });
    list.sort((p, q) => {
      if (p.el === q.el) return 0;
      return p.el.compareDocumentPosition(q.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
    });
    return list;
  };

  M.anchorsOf = function (scene) {
    const out = [];
    const addEl = (el) => { if (out.length < 14 && el && el.nodeType === 1 && !out.includes(el)) out.push(el); };
    const add = (ref) => {
      if (!ref || out.length >= 14) return;
      if (Array.isArray(ref)) { ref.forEach(add); return; }
      if (ref.nodeType === 1) { addEl(ref); return; }
      if (typeof ref !== 'string' || !validSelector(ref)) return;
      let found = queryAll(ref, scene.el);
      if (!found.length) found = queryAll(ref);
      found.slice(0, 4).forEach(addEl);
    };
    if (this.small) add(scene.anchorSm);
    add(scene.anchor);
    addEl(scene.el);
    queryAll('h1,h2,h3,.card', scene.el).slice(0, 8).forEach(addEl);
    return out;
  };

  M.probe = function (on) {
    this.root.classList.toggle('km-probe', on);
    this.peek.classList.toggle('km-probe', on);
    this.avoidRects = [];
    if (!on) return;
    const H = window.innerHeight;
    queryAll(this.opts.avoid).forEach((el) => {
      const r = el.getBoundingClientRect();
      if (r.width && r.height && r.bottom > 0 && r.top < H) this.avoidRects.push(r);
    });
  };

  M.busyPoint = function (x, y) {
    const W = window.innerWidth, H = window.innerHeight;
    if (x < 2 || y < 2 || x > W - 2 || y > H - 2) return true;
    if ((this.avoidRects || []).some((r) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom)) return true;
    const top = document.elementsFromPoint(x, y).find((el) => !this.isMine(el));
    if (top && closest(top, this.busySel)) return true;
    return this.textAt(x, y);
  };

  // Whether the point lies on a line of the page's own non-blank text.
  M.textAt = function (x, y) {
    let node = null;
    if (document.caretPositionFromPoint) {
      const pos = document.caretPositionFromPoint(x, y);
      node = pos && pos.offsetNode;
    } else if (document.caretRangeFromPoint) {
      const range = document.caretRangeFromPoint(x, y);
      node = range && range.startContainer;
    }
    if (!node || node.nodeType !== 3 || !/\S/.test(node.data) || this.isMine(node.parentNode)) return false;
    const range = document.createRange();
    range.selectNodeContents(node);
    return Array.from(range.getClientRects()).some((r) =>
      x >= r.left - 3 && x <= r.right + 3 && y >= r.top - 3 && y <= r.bottom + 3);
  };

  const TEST_DX = [0, -5, 5, -2.5, 2.5, -3.8, 3.8, -1.2, 1.2];
  const TEST_DY = [-6, -11.5, -2.5, -0.8, -8.8, -4.2];

  // Whether the figure with its feet at viewport (x, y) would cover something.
  M.busyAt = function (x, y) {
    const u = this.u;
    for (const dy of TEST_DY) {
      for (const dx of TEST_DX) {
        if (this.busyPoint(x + dx * u, y + dy * u)) return true;
      }
    }
    return false;
  };

  M.feetOk = function (y) {
    return y - 12 * this.u > this.opts.topSafe && y < window.innerHeight - 8;
  };

  M.freeSpots = function (scene, limit) {
    limit = limit || 1;
    const u = this.u, W = window.innerWidth;
    const margin = 12 * u + 2;
    const spots = [];
    const preferred = this.small && scene.xSm != null ? scene.xSm : scene.x;
    const order = shuffle([0.05, 0.18, 0.3, 0.5, 0.7, 0.82, 0.95]);
    if (scene.fixedX && preferred != null) order.unshift(preferred);
    const fractions = order.filter((f, i) => order.indexOf(f) === i);
    const edges = scene.edge === 'bottom' ? ['bottom', 'top', 'inside'] : ['top', 'inside', 'bottom'];
    let tries = 0;
    this.probe(true);
    try {
      search:
      for (const anchor of this.anchorsOf(scene)) {
        const r = anchor.getBoundingClientRect();
        if (r.width < 20 || r.height < 4) continue;
        for (const edge of edges) {
          if (edge === 'inside' && r.height < 16 * u) continue;
          const dy = edge === 'top' ? 0 : edge === 'bottom' ? r.height : 11 * u + 14;
          const fy = r.top + dy;
          if (!this.feetOk(fy)) continue;
          const tried = [];
          for (const f of fractions) {
            const x = clamp(r.left + r.width * f, margin, W - margin);
            if (tried.some((v) => Math.abs(v - x) < 4 * u)) continue;
            tried.push(x);
            if (++tries > 70) break search;
            if (this.busyAt(x, fy)) continue;
            spots.push({ el: anchor, fx: (x - r.left) / r.width, dy: dy });
            if (spots.length >= limit) break search;
          }
        }
      }
    } finally {
      this.probe(false);
    }
    return spots;
  };

  function visibleEl(el) {
    const r = el.getBoundingClientRect();
    return r.height !== 0 && r.bottom > 0 && r.top < window.innerHeight;
  }

  M.findSpot = function (scene) {
    if (!scene) return null;
    const own = this.freeSpots(scene, 1)[0];
    if (own) return own;
    const mid = window.innerHeight / 2;
    const centre = (sc) => { const r = sc.el.getBoundingClientRect(); return Math.abs(r.top + r.height / 2 - mid); };
    const others = this.scenes.filter((sc) => sc !== scene && sc.el !== scene.el && visibleEl(sc.el))
      .sort((p, q) => centre(p) - centre(q)).slice(0, 3);
    for (const sc of others) {
      const spot = this.freeSpots(sc, 1)[0];
      if (spot) return spot;
    }
    return null;
  };

  M.pickScene = function () {
    const fs = this.focusScene;
    if (fs && mono() - this.focusT < 15000 && fs.el.getBoundingClientRect().height) return fs;
    const H = window.innerHeight;
    let best = null;
    this.scenes.forEach((sc) => {
      const r = sc.el.getBoundingClientRect();
      if (r.height && r.top < 0.45 * H) best = sc;
    });
    const docH = document.documentElement.scrollHeight;
    if (H + window.scrollY >= docH - 4 && this.scenes.length) {
      const last = this.scenes[this.scenes.length - 1];
      const r = last.el.getBoundingClientRect();
      if (r.height && r.top < H) return last;
    }
    return best || this.scenes[0] || null;
  };

  M.perch = function (scene) {
    if (!scene) return null;
    const sx = window.scrollX, sy = window.scrollY;
    if (scene.modal) {
      const r = scene.modal.getBoundingClientRect();
      if (!r.width || !r.height) return null;
      const u = this.u, W = window.innerWidth, H = window.innerHeight;
      let x = r.left + r.width / 2, y = r.top;
      if (r.top < 12 * u + 48) {
        const w = 7 * u + 14;
        if (r.left > 2 * w) { x = r.left - w; y = H - 14; }
        else if (W - r.right > 2 * w) { x = r.right + w; y = H - 14; }
        else y = Math.max(y, 12 * u + 8);
      }
      return { x: x + sx, y: y + sy };
    }
    const spot = scene.spot;
    if (!spot || !spot.el || !spot.el.isConnected) return null;
    const r = spot.el.getBoundingClientRect();
    if (!r.width || !r.height) return null;
    return { x: r.left + r.width * spot.fx + sx, y: r.top + spot.dy + sy };
  };

  M.dock = function () {
    const half = 6.5 * this.u + 14;
    const x = this.opts.dock === 'right' ? window.innerWidth - half : half;
    return { x: x + window.scrollX, y: window.innerHeight - 14 + window.scrollY };
  };

  M.inView = function (p) {
    return this.feetOk(p.y - window.scrollY);
  };

  M.schedule = function () {
    if (this._updRaf) return;
    this._updRaf = requestAnimationFrame(() => {
      this._updRaf = 0;
      this.update();
    });
  };

  // Standing on an element that is fixed or sticky, or inside one.
  function pinned(el) {
    for (let e = el; e && e !== document.body && e.nodeType === 1; e = e.parentElement) {
      const pos = getComputedStyle(e).position;
      if (pos === 'fixed' || pos === 'sticky') return true;
    }
    return false;
  }

  M.update = function () {
    if (this.shy) {
      const f = document.activeElement;
      if (!f || !matches(f, this.opts.shy) || !f.getClientRects().length) {
        this.shy = false;
        this.refresh();
      }
    }
    if (this.hidden || ['hop', 'drag', 'enter', 'throw', 'dizzy'].includes(this.mode)) return;
    if (this.modalEl) {
      if (this.mode === 'perch' && this.scene && this.scene.modal) {
        const p = this.perch(this.scene);
        if (p) this.placeAt(p);
      }
      return;
    }
    const settling = mono() - this.lastScrollT < 180;
    if (settling) this.timer('settle', () => this.update(), 200);
    const want = this.pickScene();
    const seek = (quiet) => {
      const spot = this.findSpot(want);
      if (spot) { want.spot = spot; this.jumpTo(want, quiet); }
      return !!spot;
    };
    if (this.mode === 'perch') {
      const p = this.perch(this.scene);
      const far = p && (Math.abs(p.x - this.x) > 3 || Math.abs(p.y - this.y) > 3);
      if (!p || !this.inView(p)) {
        if (p && settling) {
          if (this.fixed || far) this.placeAt(p);
          return;
        }
        if (!seek(want === this.scene)) this.goFloat();
        return;
      }
      if (this.fixed || !settling || far) this.placeAt(p);
      if (this.cur === 'point') this.aim();
      if (settling || this.menuOpen) return;
      if (want && want !== this.scene) { seek(false); return; }
      if (this.layoutDirty) {
        this.layoutDirty = false;
        const s = this.screen();
        this.probe(true);
        let busy;
        try { busy = this.busyAt(s.x, s.y); } finally { this.probe(false); }
        if (busy) {
          const spot = this.findSpot(this.scene);
          if (spot) { this.scene.spot = spot; this.jumpTo(this.scene, true); }
          else this.goFloat();
        }
      }
      return;
    }
    if (this.mode === 'float') {
      this.placeAt(this.dock());
      this.floatMood();
      if (settling || !want || this.menuOpen) return;
      seek(false);
    }
  };

  M.jumpTo = function (scene, quiet) {
    if (scene !== this.scene) this.hush();
    this.scene = scene;
    this.poseOverride = null;
    this.setPeeking(false);
    this.hopTo(() => this.perch(scene) || this.dock(), () => {
      this.mode = 'perch';
      if (scene.modal || (scene.spot && pinned(scene.spot.el))) this.setFixed(true);
      if (!quiet) this.arrive(scene);
      else this.refresh();
      this.timer('relook', () => { this.layoutDirty = true; this.schedule(); }, 950);
    });
  };

  M.arrive = function (scene) {
    this.refresh();
    const now = wall();
    const last = this.visited.get(scene);
    this.visited.set(scene, now);
    if (scene.confetti) this.confetti();
    if (last === undefined && scene.intro) this.play(scene.intro, 2600, scene.introSay || scene.say);
    else if (scene.say && (scene.modal || last === undefined || now - last > 25000)) this.say(scene.say);
  };

  M.goFloat = function () {
    this.hush();
    this.scene = null;
    const s = this.screen();
    const outOfSight = s.y < 0 || s.y > window.innerHeight + 12 * this.u;
    if (this.mode !== 'drag' && outOfSight) {
      this.stopMotion();
      this.settleInDock();
    } else {
      this.hopTo(() => this.dock(), () => this.settleInDock());
    }
  };

  M.settleInDock = function () {
    this.mode = 'float';
    this.setFixed(true);
    this.placeAt(this.dock());
    this.floatPose = null;
    this.floatMood();
  };

  M.floatMood = function () {
    const now = mono();
    const still = now - this.lastScrollT > 180;
    let want = null;
    if (!still) want = this.vy > 0.9 ? 'fall' : this.vy < -0.9 ? 'jet' : 'hover';
    if (want !== this.floatPose) {
      const held = want && this.floatPose && now - this.floatPoseT < 350;
      if (!held) {
        this.floatPose = want;
        this.floatPoseT = now;
        if (want === 'fall' && this.vy > 2.2 && now - this.lastFallT > 8000) {
          this.lastFallT = now;
          this.say(this.lines.fall, 1400);
        } else if (want === 'jet' && this.vy < -2.2 && now - this.lastUpT > 8000) {
          this.lastUpT = now;
          this.say(this.lines.up, 1400);
        }
      }
    }
    this.refresh();
    this.setPeeking();
    if (!still) this.timer('mood', () => { if (this.mode === 'float') this.floatMood(); }, 220);
  };

  M.setPeeking = function (force) {
    const on = force != null ? !!force :
      this.mode === 'float' && !this.floatPose && !this.act && !this.menuOpen && !this.talking &&
      mono() - this.popT > 2600;
    this.root.classList.toggle('km-peeking', on);
  };

  M.pop = function () {
    this.popT = mono();
    this.setPeeking();
  };

  M.checkModal = function () {
    if (this.hidden || this.frozen || document.hidden || ['drag', 'enter', 'throw'].includes(this.mode)) return;
    let found = null, rule = null;
    for (const r of this.opts.modals) {
      if (!Array.isArray(r)) continue;
      found = queryAll(r[0]).find((el) => { const b = el.getBoundingClientRect(); return b.width && b.height; }) || null;
      if (found) { rule = r; break; }
    }
    if (found === this.modalEl) return;
    this.modalEl = found;
    this.closeMenu();
    if (found) {
      this.root.style.setProperty('--km-z', String(this.opts.modalZ));
      const pose = rule[1] || 'idle';
      this.jumpTo({ el: found, anchor: found, anchorEl: found, modal: found, pose: pose, say: rule[2],
        confetti: pose === 'celebrate', spot: null }, false);
    } else {
      if (this.opts.zIndex != null) this.root.style.setProperty('--km-z', String(this.opts.zIndex));
      else this.root.style.removeProperty('--km-z');
      this.stopMotion();
      this.scene = null;
      this.mode = 'perch';
      this.lastScrollT = 0;
      this.update();
    }
  };

  M.enter = function () {
    if (this.hidden || this.mode !== 'enter') return;
    const want = this.pickScene();
    const spot = this.findSpot(want);
    if (spot) want.spot = spot;
    const start = (spot && this.perch(want)) || this.dock();
    this.place(start.x, window.scrollY - 20);
    this.mode = 'perch';
    if (spot) this.jumpTo(want, false);
    else this.goFloat();
  };

  M.resettle = function () {
    this.mode = 'perch';
    this.scene = null;
    const want = this.pickScene();
    const spot = this.findSpot(want);
    if (spot) { want.spot = spot; this.jumpTo(want, false); }
    else this.goFloat();
  };

  M.goto = function (target, fields) {
    const el = resolve(target);
    if (!el) return;
    const scene = Object.assign({ el: el, anchor: el }, fields || {});
    if (fields && fields.x != null && !fields.fixedX) scene.fixedX = true;
    if (this.hidden) this.show();
    scene.spot = this.freeSpots(scene, 1)[0] || { el: el, fx: 0.5, dy: 0 };
    this.jumpTo(scene, false);
  };

  M.fitLayer = function () {
    this.layer.style.height = '0px';
    const h = Math.max(document.documentElement.scrollHeight, document.body.scrollHeight);
    this.layer.style.height = h + 'px';
  };

  M.onScroll = function () {
    const y = window.scrollY, now = mono();
    const v = (y - this.lastScrollY) / Math.max(8, now - this.lastScrollT);
    this.vy = 0.6 * this.vy + 0.4 * v;
    this.lastScrollY = y;
    this.lastScrollT = now;
    this.wake();
    this.schedule();
  };

  M.onResize = function () {
    this.fitLayer();
    const w = window.innerWidth, h = window.innerHeight;
    const dh = Math.abs(h - this.vh);
    this.vh = h;
    if (w !== this.vw) this.measure();
    else if (this.coarse && dh < 140) return;
    this.layoutDirty = true;
    this.schedule();
  };

  M.onLayout = function () {
    this.fitLayer();
    this.layoutDirty = true;
    this.schedule();
  };

  // ----------------------------------------------------------------- motion

  // Cancels a running hop or throw (one frame handle serves both).
  M.stopMotion = function () {
    if (this._raf) cancelAnimationFrame(this._raf);
    this._raf = 0;
    this.cancel('hop');
    this.root.classList.remove('km-crouch', 'km-land');
  };

  M.hopTo = function (target, done) {
    this.stopMotion();
    this.setFixed(false);
    const u = this.u, top = window.scrollY, bottom = top + window.innerHeight;
    let x0 = this.x, y0 = this.y;
    if (y0 < top + 10) y0 = top - 12 * u;
    else if (y0 > bottom + 20 * u) y0 = bottom + 14 * u;
    const first = target();
    const dx = first.x - x0, dy = first.y - y0, dist = Math.hypot(dx, dy);
    this.mode = 'hop';
    const finish = (walk) => {
      this.hopPose = null;
      this.lookDir(0, 0);
      if (!walk) {
        this.root.classList.add('km-land');
        this.timer('land', () => this.root.classList.remove('km-land'), 260);
      }
      if (done) done();
      this.schedule();
    };
    if (this.reduced || dist < 4) {
      this.place(first.x, first.y);
      this.hopPose = null;
      if (done) done();
      return;
    }
    const walk = Math.abs(dy) < 24 && Math.abs(dx) < 320 && y0 > top && y0 < bottom;
    this.hopPose = walk ? 'walk' : 'air';
    this.lookDir(dx, dy);
    const dur = walk ? clamp(Math.abs(dx) * 5, 260, 1500) : clamp(420 + 0.5 * dist, 520, 1050);
    const arcH = walk ? 0 : clamp(0.28 * dist, 50, 170) + 0.15 * Math.max(0, -dy);
    const fly = () => {
      const t0 = mono();
      const frame = () => {
        const k = Math.min(1, (mono() - t0) / dur);
        const p = target();
        this.place(x0 + (p.x - x0) * k, y0 + (p.y - y0) * k - arcH * 4 * k * (1 - k));
        if (k < 1) this._raf = requestAnimationFrame(frame);
        else { this._raf = 0; finish(walk); }
      };
      this._raf = requestAnimationFrame(frame);
    };
    this.place(x0, y0);
    this.refresh();
    if (!walk && this.inView({ x: x0, y: y0 })) {
      this.root.classList.add('km-crouch');
      this.timer('hop', () => { this.root.classList.remove('km-crouch'); fly(); }, 110);
    } else {
      fly();
    }
  };

  M.squash = function () {
    this.root.classList.remove('km-land');
    reflow(this.root);
    this.root.classList.add('km-land');
  };

  M.fling = function (vx, vy) {
    this.stopMotion();
    this.cancel('moveOn');
    this.mode = 'throw';
    this.setFixed(true);
    this.refresh();
    vx = clamp(Number(vx) || 0, -3, 3);
    vy = clamp(Number(vy) || 0, -3, 3);
    const u = this.u, W = window.innerWidth, H = window.innerHeight;
    const minX = 6.5 * u, maxX = W - 6.5 * u, ceiling = 11 * u + 8;
    const ground = typeof this.opts.ground === 'function' ? this.opts.ground
      : (x, from, to) => (to > H - 14 ? H - 14 : null);
    const t0 = mono();
    let last = t0, bounces = 0, x = this.x, y = this.y;
    const frame = () => {
      const now = mono();
      const dt = Math.min(32, now - last);
      last = now;
      vy += 0.0028 * dt;
      const from = y;
      x += vx * dt;
      y += vy * dt;
      let ended = false;
      if (x < minX || x > maxX) {
        x = x < minX ? minX : maxX;
        vx = -0.6 * vx;
        this.squash();
      }
      if (y < ceiling) {
        y = ceiling;
        vy = -0.5 * vy;
      }
      if (vy > 0) {
        const g = ground(x, from, y);
        if (g != null && Number.isFinite(g)) {
          y = g;
          if (Math.abs(vy) > 0.45 && bounces < 4) {
            vy = -0.5 * vy;
            vx = 0.75 * vx;
            bounces++;
            this.squash();
          } else {
            ended = true;
          }
        }
      }
      this.place(x, y);
      if (!ended && now - t0 < 4000) this._raf = requestAnimationFrame(frame);
      else { this._raf = 0; this.landed(bounces); }
    };
    this._raf = requestAnimationFrame(frame);
  };

  M.landed = function (bounces) {
    this.root.classList.remove('km-land');
    this.mode = 'dizzy';
    this.refresh();
    const moveOn = () => {
      if (this.mode !== 'dizzy') return;
      const want = this.pickScene();
      const spot = this.findSpot(want);
      if (spot) { want.spot = spot; this.jumpTo(want, true); }
      else this.goFloat();
    };
    if (bounces > 0) {
      this.play('dizzy', 1300, this.lines.dizzy);
      this.timer('moveOn', moveOn, 1300);
    } else {
      this.timer('moveOn', moveOn, 250);
    }
  };

  M.onPress = function (e) {
    if (e.button !== 0 || this.hidden || this.mode === 'throw') return;
    e.preventDefault();
    this.cancel('dwell');
    this.press = { x: e.clientX, y: e.clientY };
    this.samples = [];
    try { this.hit.setPointerCapture(e.pointerId); } catch (err) { /* capture is optional */ }
  };

  M.onDragMove = function (e) {
    if (!this.press) return;
    if (this.mode !== 'drag' && Math.hypot(e.clientX - this.press.x, e.clientY - this.press.y) > 6) this.startDrag();
    if (this.mode !== 'drag') return;
    this.place(e.clientX, e.clientY + 9 * this.u);
    this.samples.push({ t: mono(), x: e.clientX, y: e.clientY });
    if (this.samples.length > 6) this.samples.shift();
  };

  M.startDrag = function () {
    this.stopMotion();
    this.cancel('moveOn');
    this.root.classList.remove('km-crouch', 'km-land', 'km-peeking');
    this.closeMenu();
    this.mode = 'drag';
    this.sleeping = false;
    this.cancel('act');
    this.act = null;
    this.setFixed(true);
    this.root.classList.add('km-dragging');
    this.refresh();
    this.say(this.lines.drag, 1400);
  };

  M.onRelease = function () {
    if (!this.press) return;
    this.press = null;
    if (this.mode !== 'drag') { this.poke(); return; }
    this.root.classList.remove('km-dragging');
    const s = this.samples, first = s[0], last = s[s.length - 1];
    const dt = first && last ? last.t - first.t : 0;
    let vx = 0, vy = 0;
    if (dt > 10) { vx = (last.x - first.x) / dt; vy = (last.y - first.y) / dt; }
    if (!this.reduced && dt < 200 && Math.hypot(vx, vy) > 0.6) {
      this.say(this.lines.throw, 1200);
      this.fling(vx, vy);
    } else {
      this.resettle();
      this.say(this.lines.drop, 900);
    }
  };

  M.hide = function () {
    if (this.hidden) return;
    this.closeMenu();
    this.say(this.lines.hide, 1200);
    this.hidden = true;
    storeSet(this.opts.storageKey, '1');
    this.timer('hide', () => {
      this.setFixed(false);
      const hx = this.x;
      this.hopTo(() => ({ x: hx, y: window.scrollY + window.innerHeight + 26 * this.u }), () => {
        this.root.style.display = 'none';
        this.hush();
        this.peek.classList.add('on');
        this.mode = 'float';
      });
    }, 500);
  };

  M.show = function () {
    if (!this.hidden) return;
    this.cancel('hide');
    this.hidden = false;
    storeDel(this.opts.storageKey);
    this.peek.classList.remove('on');
    this.root.style.display = '';
    this.setFixed(false);
    this.place(this.dock().x, window.scrollY + window.innerHeight + 20 * this.u);
    this.resettle();
    this.say(this.lines.back, 1600);
  };

  M.idleCheck = function () {
    const now = mono();
    if (this.mode === 'float' && !this.hidden && !this.menuOpen && !this.modalEl && now - this.floatLookT >= 1800) {
      this.floatLookT = now;
      this.schedule();
    }
    if (this.hidden || this.act || (this.mode !== 'perch' && this.mode !== 'float')) return;
    const idle = wall() - this.lastInput;
    if (!this.sleeping && idle > this.opts.idleSleep && !this.menuOpen && !this.shy) {
      this.sleeping = true;
      this.refresh();
      this.say(this.lines.sleep, 2600);
      return;
    }
    if (this.sleeping && !this.frozen && idle > this.opts.idleSleep + 60000) {
      this.frozen = true;
      this.root.classList.add('km-frozen');
    }
    if (this.sleeping || this.shy || this.talking || this.menuOpen || this.modalEl || this.mode !== 'perch') return;
    if (!this.nextLife) this.nextLife = wall() + 5000 + Math.random() * 7000;
    else if (wall() >= this.nextLife) {
      this.nextLife = 0;
      this.life();
    }
  };

  M.life = function () {
    const r = Math.random();
    const sc = this.scene;
    if (r < 0.35 && sc && !sc.modal) {
      const here = this.screen(), u = this.u;
      const away = this.freeSpots(sc, 6).filter((spot) => {
        const b = spot.el.getBoundingClientRect();
        const x = b.left + b.width * spot.fx, y = b.top + spot.dy;
        return Math.abs(x - here.x) > 8 * u || Math.abs(y - here.y) > 4 * u;
      });
      if (away.length) {
        sc.spot = pick(away);
        this.jumpTo(sc, true);
        return;
      }
    }
    if (this.pointer && mono() - this.pointer.t < 2500 && r < 0.55) {
      this.play('wave', 1400);
      return;
    }
    this.play(pick(['stretch', 'tap', 'lookaround', 'lookaround']), 2200);
  };

  M.wake = function () {
    this.lastInput = wall();
    if (this.frozen) {
      this.frozen = false;
      this.root.classList.remove('km-frozen');
    }
    if (this.sleeping) {
      this.sleeping = false;
      this.play('startle', 800, this.lines.wake);
    }
  };

  // -------------------------------------------------------------- reactions

  M.onPointerMove = function (e) {
    this.pointer = { x: e.clientX, y: e.clientY, t: mono() };
    this.wake();
    if (this._ptrRaf) return;
    this._ptrRaf = requestAnimationFrame(() => {
      this._ptrRaf = 0;
      if (this.mode !== 'perch' && this.mode !== 'float') return;
      const p = this.pointer, s = this.screen();
      this.lookAtPoint(p.x, p.y);
      const d = Math.hypot(p.x - s.x, p.y - (s.y - 6 * this.u));
      if (d > 12 * this.u && d < 110 && !this.act && !this.menuOpen && mono() - this.lastNearT > 7000) {
        this.lastNearT = mono();
        this.pop();
        this.play(this.mode === 'float' ? 'wave' : 'excited', 900);
      }
    });
  };

  M.onHoverIn = function () {
    this.cancel('unhover');
    this.root.classList.add('km-hover');
    this.timer('dwell', () => {
      if (!this.act && !this.menuOpen && this.mode !== 'drag') this.play('love', 1300);
    }, 1100);
  };

  M.onHoverOut = function () {
    this.cancel('dwell');
    this.timer('unhover', () => this.root.classList.remove('km-hover'), 1600);
  };

  M.poke = function () {
    this.wake();
    if (this.menuOpen) { this.closeMenu(); return; }
    const now = mono();
    this.pokes = this.pokes.filter((p) => now - p <= 2200);
    this.pokes.push(now);
    if (this.pokes.length >= 4) {
      this.pokes = [];
      this.play('dizzy', 2000, this.lines.dizzy);
      return;
    }
    this.pop();
    const pose = pick(['love', 'excited', 'spin']);
    this.play(pose, pose === 'spin' ? 750 : 1300);
    if (!this.openMenu()) this.say(this.lines.poke);
  };

  M.onKey = function (e) {
    this.wake();
    if (e.key === 'Escape') this.closeMenu();
    if (/^(Arrow|Page|Home|End)/.test(e.key || '') || e.key === ' ' || e.key === 'Spacebar') this.focusScene = null;
  };

  M.onOver = function (e) {
    if (this.hidden) return;
    const cta = closest(e.target, this.ctaSel);
    if (!cta || cta === this.lastCta) return;
    this.lastCta = cta;
    const now = mono();
    if ((this.mode === 'perch' || this.mode === 'float') && !this.act && !this.menuOpen &&
        now - this.lastCtaHoverT > 2500) {
      this.lastCtaHoverT = now;
      this.play('excited', 750);
    }
  };

  M.onOut = function (e) {
    if (this.lastCta && !(e.relatedTarget && this.lastCta.contains(e.relatedTarget))) this.lastCta = null;
  };

  M.onClick = function (e) {
    const target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    if (!target) return;
    if (this.menuOpen && !this.isMine(target)) this.closeMenu();
    const link = closest(target, 'a[href]');
    const href = link && link.getAttribute('href');
    if (href && href[0] === '#' && href.length > 1) {
      let id = href.slice(1);
      try { id = decodeURIComponent(id); } catch (err) { /* keep it as written */ }
      const el = document.getElementById(id);
      const sc = el && this.scenes.find((s) => s.el === el || s.el.contains(el) || el.contains(s.el));
      if (sc) { this.focusScene = sc; this.focusT = mono(); }
    }
    const cta = closest(target, this.ctaSel);
    if (!cta || this.hidden || ['hop', 'drag', 'throw'].includes(this.mode)) return;
    this.lastCtaT = mono();
    this.pop();
    const rule = this.ctaRules.find((r) => matches(cta, r[0]));
    const attrPose = cta.getAttribute('data-mascot-cta');
    const attrSay = cta.getAttribute('data-mascot-say');
    if (rule || attrPose) {
      const pose = attrPose || rule[1];
      const extras = (rule && rule[3]) || {};
      const line = attrSay || (rule && rule[2]);
      const ms = extras.ms || (pose === 'spin' ? 800 : 2600);
      if (typeof line === 'function') {
        this.play(pose, ms);
        setTimeout(() => this.say(line), 80);
      } else {
        this.play(pose, ms, line);
      }
      if (extras.confetti) this.confetti();
    } else {
      this.celebrate(attrSay || (matches(cta, '[data-copy],#copyBoth') ? this.lines.copy : this.lines.cta));
    }
  };

  M.onFocusIn = function (e) {
    if (!matches(e.target, this.opts.shy)) return;
    this.shy = true;
    this.wake();
    this.refresh();
    if (mono() - this.shyLineT > 15000) {
      this.shyLineT = mono();
      this.say(this.lines.shy, 1800);
    }
  };

  M.onFocusOut = function (e) {
    if (!matches(e.target, this.opts.shy)) return;
    this.shy = false;
    this.refresh();
  };

  const NO_TYPING = ['password', 'checkbox', 'radio', 'range', 'file'];

  M.onInput = function (e) {
    const el = e.target;
    if (!el || (el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA') || this.isMine(el)) return;
    if (NO_TYPING.includes(String(el.type || '').toLowerCase())) return;
    if (this.shy || this.hidden || (this.mode !== 'perch' && this.mode !== 'float')) return;
    if (this.act && this.act !== 'type') return;
    if (mono() - this.typeAt > 1200) {
      this.typeAt = mono();
      this.pop();
      this.play('type', 1600);
    }
    const r = el.getBoundingClientRect();
    this.lookAtPoint(r.left + r.width / 2, r.top + r.height / 2);
  };

  M.onCopy = function () {
    if (this.hidden || mono() - this.lastCtaT < 1000) return;
    this.pop();
    this.celebrate(this.lines.copied);
  };

  M.feedback = function (text) {
    text = text == null ? '' : String(text).trim();
    if (!text || this.hidden || this.mode === 'drag') return;
    this.pop();
    const kind = classify(text);
    if (kind === 'fail') {
      this.play('sad', 2800, this.lines.fail);
    } else if (kind === 'ok') {
      if (mono() - this.lastCtaT < 1200 && this.act === 'celebrate') return;
      this.play('celebrate', 1700, this.lines.ok);
      this.confetti(18);
    }
  };

  M.watchFeedback = function () {
    if (typeof MutationObserver !== 'function') return;
    const toast = queryAll(this.opts.toast)[0];
    if (toast) {
      let lastText = '', lastT = FAR_PAST;
      const seen = () => {
        const text = (toast.textContent || '').trim();
        const shown = toast.classList.contains('show') || toast.classList.contains('visible');
        if (!shown || !text || (text === lastText && mono() - lastT < 3000)) return;
        lastText = text;
        lastT = mono();
        this.feedback(text);
      };
      const obs = new MutationObserver(seen);
      obs.observe(toast, { attributes: true, attributeFilter: ['class'], childList: true, subtree: true,
        characterData: true });
      this._observers.push(obs);
    }
    queryAll(this.opts.alerts).forEach((box) => {
      let prev = '';
      const obs = new MutationObserver(() => {
        const text = (box.textContent || '').trim();
        const visible = !!text && box.getClientRects().length > 0 && !box.classList.contains('hidden');
        if (visible && text !== prev) {
          this.pop();
          this.play('sad', 2800, this.lines.fail);
        }
        prev = visible ? text : '';
      });
      obs.observe(box, { attributes: true, attributeFilter: ['class', 'style'], childList: true, subtree: true,
        characterData: true });
      this._observers.push(obs);
    });
  };

  // ------------------------------------------------- listeners and tear-down

  M.bind = function () {
    const rules = Array.isArray(this.opts.ctaRules) ? this.opts.ctaRules : [];
    this.ctaRules = rules.filter((r) => Array.isArray(r) && validSelector(r[0]));
    const sels = this.ctaRules.map((r) => r[0]);
    if (validSelector(this.opts.ctas)) sels.push(this.opts.ctas);
    this.ctaSel = sels.join(',');

    const W = window, D = document;
    this.on(W, 'scroll', () => this.onScroll(), { passive: true });
    const unfocus = () => { this.focusScene = null; };
    this.on(W, 'wheel', unfocus, { passive: true });
    this.on(W, 'touchstart', unfocus, { passive: true });
    this.on(W, 'resize', () => this.onResize());
    this.on(W, 'pointermove', (e) => this.onPointerMove(e), { passive: true });
    this.on(W, 'keydown', (e) => this.onKey(e));
    this.on(D, 'pointerover', (e) => this.onOver(e));
    this.on(D, 'pointerout', (e) => this.onOut(e));
    this.on(D, 'click', (e) => this.onClick(e), true);
    this.on(D, 'focusin', (e) => this.onFocusIn(e));
    this.on(D, 'focusout', (e) => this.onFocusOut(e));
    this.on(D, 'input', (e) => this.onInput(e), true);
    this.on(D, 'copy', () => this.onCopy());

    const hit = this.hit;
    this.on(hit, 'pointerenter', () => this.onHoverIn());
    this.on(hit, 'pointerleave', () => this.onHoverOut());
    this.on(hit, 'pointerdown', (e) => this.onPress(e));
    this.on(hit, 'pointermove', (e) => this.onDragMove(e));
    this.on(hit, 'pointerup', () => this.onRelease());
    this.on(hit, 'pointercancel', () => this.onRelease());
    const noScroll = (e) => { if (e.cancelable) e.preventDefault(); };
    this.on(hit, 'touchstart', noScroll, { passive: false });
    this.on(hit, 'touchmove', noScroll, { passive: false });
    this.on(this.closeBtn, 'pointerenter', () => this.cancel('unhover'));
    this.on(this.closeBtn, 'pointerleave', () => this.onHoverOut());
    this.on(this.closeBtn, 'click', (e) => { e.stopPropagation(); this.hide(); });
    this.on(this.peek, 'click', () => this.show());

    if (typeof ResizeObserver === 'function') {
      let first = true;
      const ro = new ResizeObserver(() => { if (first) { first = false; return; } this.onLayout(); });
      ro.observe(D.body);
      this._observers.push(ro);
    }
    if (D.fonts && D.fonts.ready) D.fonts.ready.then(() => { if (current === this) this.onLayout(); });
    if (D.readyState !== 'complete') this.on(W, 'load', () => this.onLayout());
    this.watchFeedback();
  };

  M.destroy = function () {
    this._listeners.forEach((l) => l[0].removeEventListener(l[1], l[2], l[3]));
    this._listeners = [];
    this._observers.forEach((o) => o.disconnect());
    this._observers = [];
    this._intervals.forEach((id) => clearInterval(id));
    this._intervals = [];
    Object.keys(this._timers).forEach((k) => this.cancel(k));
    this.stopLine();
    this.stopMotion();
    if (this._updRaf) cancelAnimationFrame(this._updRaf);
    if (this._ptrRaf) cancelAnimationFrame(this._ptrRaf);
    this._updRaf = this._ptrRaf = 0;
    this.layer.remove();
    this.peek.remove();
    if (current === this) current = null;
  };

  // ------------------------------------------------------------- the global

  const api = {
    init: function (options) {
      if (!current) current = new Mascot(options || {});
      return current;
    },
    svg: function (skin) {
      injectCSS();
      return svgMarkup(SKINS[skin] ? skin : 'x', false);
    },
    poses: POSES.slice(),
    skins: SKINS,
    art: { R: R, P: P },
    addSkin: function (name, def) {
      if (!name || !def) return;
      SKINS[name] = def;
      if (def.css) {
        const style = document.createElement('style');
        style.textContent = String(def.css);
        (document.head || document.documentElement).appendChild(style);
      }
    }
  };
  Object.defineProperty(api, 'instance', { get: () => current, enumerable: true });
  window.KavroMascot = api;

  if (loaderScript && loaderScript.hasAttribute('data-mascot-auto')) {
    const autoStart = () => {
      const opts = {};
      ['color', 'dock', 'ctas'].forEach((k) => {
        const v = loaderScript.getAttribute('data-' + k);
        if (v != null) opts[k] = v;
      });
      api.init(opts);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', autoStart, { once: true });
    else autoStart();
  }
})();
