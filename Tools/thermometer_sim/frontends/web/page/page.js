// The page of `thermometer-sim --serve`: the board's updates arrive as server-sent events
// (/events), the controls go out as small JSON POST requests (/control). Everything it loads
// comes from the program itself.
'use strict';

(() => {
  const CYCLES_PER_SECOND = 16e6;
  const WIDTH = 128, HEIGHT = 64;
  // The look of the program's PNG pictures (glass_picture.cpp): a dark panel, cyan-white pixels
  // dimmer at lower contrast, a seam between pixels, a margin of two pixels.
  const SCALE = 4, MARGIN = 2 * SCALE, SEAM = 1;
  const PANEL = [6, 10, 22], LIT = [190, 245, 255], DIMMEST = 0.35;
  const LIST_ROWS = 64, CHART_POINTS = 600, MARKS = 100;

  const $ = (id) => document.getElementById(id);
  const client = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');

  // What the page shows, for a reader (and a test) to look at: the frame drawn on the canvas with
  // the display RAM it came with, and the last state.
  const thermo = { client, frame: null, state: null, updates: 0 };
  window.thermo = thermo;

  const ms = (cycles) => (cycles / 16000).toFixed(3) + ' ms';
  const seconds = (cycles) => cycles / CYCLES_PER_SECOND;

  function message(text) { $('message').textContent = text; }

  // Controls go out one after the other: two requests in flight at once may arrive in either
  // order, and a release that overtakes its hold would leave the button held.
  let sending = Promise.resolve();
  function post(control) {
    const body = JSON.stringify(Object.assign({ client }, control));
    sending = sending.then(() => fetch('/control', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body,
      keepalive: true,
    })).then((response) => {
      if (!response.ok) return response.json().then((j) => message(j.error || response.statusText));
      return null;
    }).catch((error) => message('the control did not reach the board: ' + error));
    return sending;
  }
  const action = (command) => post({ do: 'action', command });

  // ---- the glass ----
  const glass = $('glass');
  const glassContext = glass.getContext('2d');
  const picture = glassContext.createImageData(glass.width, glass.height);

  function bit(hex, x, y) {
    const index = x + WIDTH * (y >> 3);
    return (parseInt(hex.substr(2 * index, 2), 16) >> (y & 7)) & 1;
  }

  function draw(frame) {
    const t = DIMMEST + (1 - DIMMEST) * frame.brightness / 255;
    const lit = LIT.map((c, i) => Math.round(PANEL[i] + (c - PANEL[i]) * t));
    const data = picture.data;
    for (let py = 0; py < glass.height; ++py) {
      for (let px = 0; px < glass.width; ++px) {
        const gx = px - MARGIN, gy = py - MARGIN;
        const on = frame.powered && gx >= 0 && gy >= 0 && gx < WIDTH * SCALE && gy < HEIGHT * SCALE &&
          gx % SCALE < SCALE - SEAM && gy % SCALE < SCALE - SEAM && bit(frame.glass, Math.floor(gx / SCALE), Math.floor(gy / SCALE));
        const c = on ? lit : PANEL;
        const i = 4 * (py * glass.width + px);
        data[i] = c[0];
        data[i + 1] = c[1];
        data[i + 2] = c[2];
        data[i + 3] = 255;
      }
    }
    glassContext.putImageData(picture, 0, 0);
    thermo.frame = frame;
    const text = frame.lines ? `"${frame.lines[0]}" "${frame.lines[1]}" ${frame.unit}` : 'no readable text';
    $('reading').textContent = `${text}   (frame ${frame.number} at ${ms(frame.cycle)}${frame.powered ? '' : ', display dark'})`;
  }
  draw({ number: 0, cycle: 0, powered: false, brightness: 0, glass: '', ram: '', lines: null, unit: null });
  $('reading').textContent = 'no frame yet';
  thermo.frame = null;

  // ---- the buttons: press and hold ----
  const held = new Set();  // the buttons this page holds
  function hold(button) {
    if (held.has(button)) return;
    held.add(button);
    post({ do: 'hold', button });
  }
  function release(button) {
    if (!held.delete(button)) return;
    post({ do: 'release', button });
  }
  for (const element of document.querySelectorAll('.board-button')) {
    const button = Number(element.dataset.button);
    element.addEventListener('pointerdown', (e) => {
      element.setPointerCapture(e.pointerId);
      hold(button);
      e.preventDefault();
    });
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      element.addEventListener(type, () => release(button));
    }
    element.addEventListener('keydown', (e) => { if (e.key === ' ' || e.key === 'Enter') e.preventDefault(); });
  }
  const typing = (e) => e.target instanceof HTMLInputElement && e.target.type !== 'range';
  document.addEventListener('keydown', (e) => {
    if (typing(e) || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key >= '1' && e.key <= '5') hold(Number(e.key));
  });
  document.addEventListener('keyup', (e) => {
    if (e.key >= '1' && e.key <= '5') release(Number(e.key));
  });
  // A page that loses the focus (or goes away) lets go of what it holds.
  window.addEventListener('blur', () => { for (const b of [...held]) release(b); });
  window.addEventListener('pagehide', () => { for (const b of [...held]) release(b); });

  // ---- speed ----
  for (const element of document.querySelectorAll('[data-speed]')) {
    element.addEventListener('click', () => post({ do: 'speed', speed: element.dataset.speed }));
  }
  $('pause').addEventListener('click', () => post({ do: 'pause' }));
  $('run').addEventListener('click', () => post({ do: 'run' }));
  $('step').addEventListener('click', () => post({ do: 'step' }));

  // ---- the sensor ----
  const slider = $('celsius-slider'), number = $('celsius');
  let lastSent = 0, pending = null;
  function sendTemperature(value) {
    if (!Number.isFinite(value)) return;
    // At most ten a second while the slider moves; the last value always goes.
    clearTimeout(pending);
    const wait = Math.max(0, lastSent + 100 - Date.now());
    pending = setTimeout(() => {
      pending = null;
      lastSent = Date.now();
      action('temperature ' + value);
    }, wait);
  }
  slider.addEventListener('input', () => {
    number.value = slider.value;
    sendTemperature(Number(slider.value));
  });
  number.addEventListener('change', () => {
    slider.value = number.value;
    sendTemperature(Number(number.value));
  });
  $('count-set').addEventListener('click', () => action('count ' + Math.round(Number($('count').value))));
  $('count-clear').addEventListener('click', () => action('temperature ' + Number(number.value)));

  // ---- faults ----
  $('fault-nack').addEventListener('click', () => action('display-nack ' + $('nack-for').value.trim()));
  $('fault-sda').addEventListener('click', () => action('sda-low ' + $('sda-for').value.trim()));
  $('fault-adc').addEventListener('click', () => action('adc-timeout ' + Math.round(Number($('adc-n').value))));

  // ---- the chart ----
  const chartData = { sensor: [], shown: [], presses: [], faults: [] };
  let chart = null;
  if (window.Chart) {
    const grid = { color: '#2a3344' };
    const ticks = { color: '#8793a6' };
    chart = new window.Chart($('chart'), {
      type: 'line',
      data: {
        datasets: [
          // The lower `order` is drawn on top: the marks, then what the display shows.
          { label: 'sensor (true)', data: chartData.sensor, order: 3, borderColor: '#f3a33c', backgroundColor: '#f3a33c', pointRadius: 0, borderWidth: 2, borderDash: [6, 4] },
          { label: 'shown on the display', data: chartData.shown, order: 2, borderColor: '#5fd3f3', backgroundColor: '#5fd3f3', pointRadius: 2, borderWidth: 2, spanGaps: false },
          { label: 'presses', type: 'scatter', data: chartData.presses, order: 1, pointStyle: 'triangle', radius: 7, borderColor: '#6fd38a', backgroundColor: '#6fd38a' },
          { label: 'faults', type: 'scatter', data: chartData.faults, order: 0, pointStyle: 'crossRot', radius: 8, borderWidth: 2, borderColor: '#f26464', backgroundColor: '#f26464' },
        ],
      },
      options: {
        animation: false,
        parsing: false,
        normalized: true,
        responsive: true,
        maintainAspectRatio: false,
        scales: {
          x: { type: 'linear', title: { display: true, text: 'virtual time (s)', color: '#8793a6' }, grid, ticks },
          y: { title: { display: true, text: '\u00b0C', color: '#8793a6' }, grid, ticks },
        },
        plugins: {
          legend: { labels: { color: '#d8e0ec', sort: (a, b) => a.datasetIndex - b.datasetIndex } },
          tooltip: { callbacks: { label: (c) => (c.raw.label ? c.raw.label + ' ' : '') + c.raw.y.toFixed(1) + ' \u00b0C' } },
        },
      },
    });
  }
  const seen = { points: new Set(), marks: new Set() };
  function trim(list, n) { if (list.length > n) list.splice(0, list.length - n); }
  function addPoints(points) {
    for (const p of points) {
      if (seen.points.has(p.id)) continue;
      seen.points.add(p.id);
      chartData.sensor.push({ x: seconds(p.t), y: p.celsius });
      // A frame's point has `shown` (null: no temperature on the screen); a step of the sensor has none.
      if (p.shown !== undefined) chartData.shown.push({ x: seconds(p.t), y: p.shown === null ? NaN : p.shown });
    }
    trim(chartData.sensor, CHART_POINTS);
    trim(chartData.shown, CHART_POINTS);
  }
  function addMarks(marks) {
    for (const m of marks) {
      if (seen.marks.has(m.id)) continue;
      seen.marks.add(m.id);
      const last = chartData.sensor.length ? chartData.sensor[chartData.sensor.length - 1].y : (thermo.state ? thermo.state.celsius : 0);
      (m.kind === 'press' ? chartData.presses : chartData.faults).push({ x: seconds(m.t), y: last, label: m.label });
    }
    trim(chartData.presses, MARKS);
    trim(chartData.faults, MARKS);
  }
  let chartDirty = false;
  setInterval(() => {
    if (chart && chartDirty) {
      chart.update('none');
      chartDirty = false;
    }
  }, 250);

  // ---- the lists ----
  function addRows(list, rows, text) {
    const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    for (const row of rows) {
      const item = document.createElement('li');
      item.dataset.id = row.id;
      text(row, item);
      const old = list.querySelector(`li[data-id="${row.id}"]`);
      if (old) old.replaceWith(item); else list.appendChild(item);
    }
    while (list.children.length > LIST_ROWS) list.firstElementChild.remove();
    if (atBottom) list.scrollTop = list.scrollHeight;
  }
  function span(item, className, text) {
    const s = document.createElement('span');
    s.className = className;
    s.textContent = text;
    item.appendChild(s);
  }
  const hex2 = (b) => b.toString(16).padStart(2, '0');
  // A row of the bus or interrupt list carries its event as the trace writes it (`row.event`);
  // an interrupt row also how often the handler came in a row and when it came last.
  function i2cRow(row, item) {
    const e = row.event;
    span(item, 't', ms(e.start).padStart(14) + '  ');
    const addr = e.addr === null ? '--' : '0x' + hex2(e.addr).toUpperCase();
    const head = e.bytes.slice(0, 8);
    const bytes = head.map(hex2).join(' ') + (e.bytes.length > head.length ? ' \u2026' : '');
    span(item, '', `${addr} ${e.write ? 'W' : 'R'} ${String(e.bytes.length).padStart(4)} B  ${bytes}`);
    if (!e.ack) span(item, 'nack', `  NACK${e.nack_at === null ? '' : ' at ' + e.nack_at}`);
    if (e.ended !== 'stop') span(item, 'nack', `  (${e.ended})`);
  }
  function irqRow(row, item) {
    const e = row.event;
    span(item, 't', ms(e.cycle).padStart(14) + '  ');
    span(item, '', e.name + (row.count > 1 ? ` \u00d7${row.count} (to ${ms(row.last)})` : ''));
  }

  // ---- the state ----
  const counted = (n, noun, plural) => `${n} ${n === 1 ? noun : plural || noun + 's'}`;
  const counterNames = [
    ['virtual time', (s) => (s.cycle / CYCLES_PER_SECOND).toFixed(3) + ' s'],
    ['speed', (s) => s.ratio.toFixed(1) + '\u00d7 real time'],
    ['frames', (s) => `${s.counters.frames} transferred, ${s.counters.frames_shown} new`],
    ['buttons', (s) => `${counted(s.counters.presses, 'press', 'presses')}, ${counted(s.counters.evaluations, 'evaluation')}`],
    ['bus', (s) => `${counted(s.counters.transactions, 'transaction')}, ${counted(s.counters.bus_bytes, 'byte')}, ${s.counters.not_acknowledged} not acknowledged`],
    ['faults', (s) => `${s.counters.refused} refused, ${s.counters.unclaimed} unclaimed, ${s.counters.clock_off} clock-off`],
    ['expectations', (s) => `${s.counters.expectations_held} held, ${s.counters.expectations_failed} failed`],
  ];
  const counterCells = counterNames.map(([name]) => {
    const tr = $('counters').insertRow();
    tr.insertCell().textContent = name;
    return tr.insertCell();
  });

  function showState(s) {
    thermo.state = s;
    $('core').textContent = s.core + ' core';
    for (const element of document.querySelectorAll('[data-speed]')) {
      element.classList.toggle('active', element.dataset.speed === s.speed && !s.paused && !s.stepping);
    }
    $('pause').classList.toggle('active', s.paused);
    $('step').classList.toggle('active', s.stepping);
    $('run-state').textContent = s.ended ? `the run has ended (${s.ended})` : s.paused ? 'paused' : s.stepping ? 'stepping' : 'running';
    counterNames.forEach(([, value], i) => { counterCells[i].textContent = value(s); });
    s.buttons.forEach((down, i) => {
      document.querySelector(`.board-button[data-button="${i + 1}"]`).classList.toggle('pressed', down);
    });
    const editing = document.activeElement === number || document.activeElement === slider;
    if (!editing && pending === null) {
      const value = Math.round(s.celsius * 100) / 100;
      number.value = value;
      slider.value = value;
    }
    $('sensor-now').textContent = `the sensor is at ${s.celsius.toFixed(2)} \u00b0C, the converter reads ${s.count}` +
      (s.count_override === null ? '' : ` (raw count ${s.count_override} set)`);
    $('trace-size').textContent = `trace: ${s.trace.events} events, ${(s.trace.bytes / 1e6).toFixed(1)} MB` +
      (s.trace.full ? ' (full: later events are not kept)' : '');
    if (s.message) message(s.message);
    for (const b of document.querySelectorAll('#controls button, .board-button, #speeds button')) b.disabled = Boolean(s.ended);
  }

  function showExpectations(list, s) {
    const box = $('expectations-box');
    box.hidden = list.length === 0;
    $('scenario').textContent = s && s.scenario ? s.scenario : 'the scenario';
    const ol = $('expectations');
    ol.textContent = '';
    for (const x of list) {
      const li = document.createElement('li');
      li.className = x.state;
      const mark = x.state === 'held' ? '\u2713 held' : x.state === 'failed' ? '\u2717 failed' : 'pending';
      li.textContent = `line ${x.line}, at ${(x.t / CYCLES_PER_SECOND).toFixed(3)} s: ${x.wanted} \u2014 ${mark}` +
        (x.state === 'failed' ? ` (the screen showed ${x.shown})` : '');
      ol.appendChild(li);
    }
  }

  function apply(update) {
    thermo.updates += 1;
    if (update.state) showState(update.state);
    if (update.frame) draw(update.frame);
    if (update.expectations) showExpectations(update.expectations, update.state);
    if (update.i2c) addRows($('i2c'), update.i2c, i2cRow);
    if (update.irq) addRows($('irq'), update.irq, irqRow);
    if (update.points) { addPoints(update.points); chartDirty = true; }
    if (update.marks) { addMarks(update.marks); chartDirty = true; }
  }

  // ---- the stream ----
  const connection = $('connection');
  const events = new EventSource('/events?client=' + client);
  events.addEventListener('update', (e) => apply(JSON.parse(e.data)));
  events.addEventListener('open', () => {
    connection.textContent = 'connected';
    connection.className = 'tag ok';
  });
  events.addEventListener('error', () => {
    connection.textContent = events.readyState === EventSource.CLOSED ? 'disconnected' : 'reconnecting';
    connection.className = 'tag bad';
  });
})();
