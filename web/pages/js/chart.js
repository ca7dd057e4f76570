// The chart of 概览: the counts by filing state per day, as lines in SVG, with the same figures
// in a table beneath for the keyboard and screen readers.

import {el, number} from "./dom.js";

const SVG = "http://www.w3.org/2000/svg";

export const SERIES = [
    {key: "filed", title: "已备案", colour: "#008000"},
    {key: "not_filed", title: "未备案", colour: "#d00000"},
    {key: "under_review", title: "审核中", colour: "#0000ff"},
    {key: "other", title: "其他状态", colour: "#6b6b6b"},
];

function svg(tag, attributes = {}, ...children) {
    const element = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes))
        element.setAttribute(name, String(value));
    for (const child of children)
        element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    return element;
}

// A round upper bound for the axis: 1, 2 or 5 times a power of ten.
function axisTop(most) {
    if (most <= 0)
        return 1;
    const power = 10 ** Math.floor(Math.log10(most));
    for (const step of [1, 2, 5, 10])
        if (step * power >= most)
            return step * power;
    return 10 * power;
}

function shortDate(date) {
    return date.slice(5); // MM-DD
}

// days: [{date, filed, not_filed, under_review, other}], oldest first.
export function drawChart(container, days) {
    const width = 640, height = 260;
    const left = 56, right = 12, top = 12, bottom = 28;
    const plotWidth = width - left - right, plotHeight = height - top - bottom;
    const most = Math.max(0, ...days.flatMap(day => SERIES.map(series => Number(day[series.key] ?? 0))));
    const ceiling = axisTop(most);
    const x = index => left + (days.length <= 1 ? plotWidth / 2 : index * plotWidth / (days.length - 1));
    const y = value => top + plotHeight - value / ceiling * plotHeight;

    const title = svg("title", {id: "chart-svg-title"}, `近 ${days.length} 天每日备案情况`);
    const first = days[0]?.date ?? "", last = days[days.length - 1]?.date ?? "";
    const latest = days[days.length - 1] ?? {};
    const desc = svg("desc", {id: "chart-svg-desc"},
        `${first} 至 ${last}。最近一天：` +
        SERIES.map(series => `${series.title} ${number(latest[series.key])} 个`).join("，"));
    const figure = svg("svg", {viewBox: `0 0 ${width} ${height}`, role: "img",
                               "aria-labelledby": "chart-svg-title chart-svg-desc"}, title, desc);

    // The axis and its grid lines.
    for (const fraction of [0, 0.25, 0.5, 0.75, 1]) {
        const value = ceiling * fraction;
        figure.append(svg("line", {x1: left, x2: width - right, y1: y(value), y2: y(value),
                                   stroke: fraction === 0 ? "#555" : "#ddd", "stroke-width": 1}));
        figure.append(svg("text", {x: left - 6, y: y(value) + 4, "text-anchor": "end",
                                   "font-size": 11, fill: "#333"}, number(Math.round(value))));
    }
    if (days.length > 0) {
        const labelled = new Set([0, Math.floor((days.length - 1) / 2), days.length - 1]);
        for (const index of labelled)
            figure.append(svg("text", {x: x(index), y: height - 8, "font-size": 11, fill: "#333",
                                       "text-anchor": index === 0 ? "start" : index === days.length - 1 ? "end" : "middle"},
                shortDate(days[index].date)));
    }
    for (const series of SERIES) {
        const points = days.map((day, index) => `${x(index).toFixed(1)},${y(Number(day[series.key] ?? 0)).toFixed(1)}`);
        if (points.length === 1)
            figure.append(svg("circle", {cx: x(0), cy: y(Number(days[0][series.key] ?? 0)), r: 3,
                                         fill: series.colour}));
        else if (points.length > 1)
            figure.append(svg("polyline", {points: points.join(" "), fill: "none",
                                           stroke: series.colour, "stroke-width": 2}));
    }

    const legend = el("ul", {class: "legend", "aria-hidden": "true"}, SERIES.map(series => {
        const swatch = el("span", {class: "swatch"});
        swatch.style.background = series.colour;
        return el("li", {}, swatch, series.title);
    }));

    // The figures themselves, newest first.
    const table = el("table", {class: "grid"},
        el("caption", {class: "visually-hidden"}, "每日备案情况"),
        el("thead", {}, el("tr", {}, el("th", {scope: "col"}, "日期"),
            SERIES.map(series => el("th", {scope: "col"}, series.title)))),
        el("tbody", {}, [...days].reverse().map(day => el("tr", {},
            el("th", {scope: "row"}, day.date),
            SERIES.map(series => el("td", {class: "centred"}, number(day[series.key])))))));
    const details = el("details", {}, el("summary", {}, "查看每日数据"),
        el("div", {class: "grid-scroll", tabindex: "0", role: "region", "aria-label": "每日数据"}, table));

    container.replaceChildren(figure, legend, details);
}
